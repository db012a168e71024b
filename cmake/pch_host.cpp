// Carries the precompiled headers of one kind of code; never run.
int main() { return 0; }
