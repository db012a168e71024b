#pragma once
// String resources of the file, folder, text and time utilities.

#define IDS_FILE_PATH_TOO_LONG_SAVE 10302
#define IDS_FILE_PATH_TOO_LONG_OPEN 10303
#define IDS_FILE_INVALID_EXTENSION 10304
#define IDS_FILE_LONG_NAME_NOTE 10305
#define IDS_FILE_UNABLE_TO_WRITE 10314
#define IDS_FOLDER_CREATE_QUESTION 10332
#define IDS_FOLDER_CREATE_FAILED 10333
#define IDS_FILE_INVALID_CHARACTER 10336
#define IDS_DURATION_FORMAT 20053

namespace QVXUtl {

// Adds these strings to the program's string table. Runs once by itself when
// the program starts; calling it again does nothing.
void RegisterFileStrings();

} // namespace QVXUtl
