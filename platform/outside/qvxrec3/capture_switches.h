#pragma once
namespace Qvxrec3 {
// Reads and logs the capture switches of this program once per process.
void ReadCaptureSwitches();
}
