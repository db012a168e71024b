#pragma once
// The log of Portavo in debug mode: always its console, beside whatever the
// logging configuration (LOG4CXX_CONFIGURATION) sets up, such as a log file.

// Call before the first line is logged.
void ConfigureDebugLogging();
