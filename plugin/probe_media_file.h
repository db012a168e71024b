#pragma once
// The picture size and length of a produced media file.

#include "platform/win32/cstring.h"

// ".avi" (any case) through the media detector, every other file through a
// source reader converting its first video stream to RGB32. Width and height
// are square-pixel sizes from the reader, the stored bitmap size from the
// detector. Starts COM and the media platform on the calling thread for the
// call when it has not (each start paired with its end). False when the file
// could not be probed; the outputs are 0 then.
bool ProbeMediaFile(const CString& path, int& width, int& height, double& seconds);

// The text after the last dot of the file name, in small letters ("" for none).
CString FileExtension(const CString& path);
