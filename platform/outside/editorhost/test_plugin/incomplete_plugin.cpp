// A module with only some of a plug-in's exports.

extern "C" __attribute__((visibility("default"))) int CheckForUpdate() { return 0; }
extern "C" __attribute__((visibility("default"))) void HostVersion() {}
