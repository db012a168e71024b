#pragma once
// The plug-in's dialog templates, strings and pictures: ids and registration.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

// Templates.
inline constexpr UINT IDD_PLUGIN_LOGIN = 8001;
inline constexpr UINT IDD_PLUGIN_PROFILE_SELECT = 8002;
inline constexpr UINT IDD_PLUGIN_RESULTS = 8003;
inline constexpr UINT IDD_PLUGIN_PREPARING = 8004;

// Controls shared by the header-image dialogs.
inline constexpr int IDC_PLUGIN_HEADER = 8027;
inline constexpr int IDC_PLUGIN_CONNECTED_TO = 2164;
inline constexpr int IDC_PLUGIN_CONNECTION_SCHEME = 2165;
inline constexpr int IDC_PLUGIN_OFFLINE = 2166;

// Preparing dialog.
inline constexpr int IDC_PREPARING_TEXT = 8036;

// Sign-in dialog.
inline constexpr int IDC_LOGIN_USERNAME = 8001;
inline constexpr int IDC_LOGIN_PASSWORD = 8002;
inline constexpr int IDC_LOGIN_USERNAME_LABEL = 8003;
inline constexpr int IDC_LOGIN_PASSWORD_LABEL = 8004;
inline constexpr int IDC_LOGIN_TUTORIAL = 2163;

// Profile dialog.
inline constexpr int IDC_PROFILE_LABEL = 8029;
inline constexpr int IDC_PROFILE_LIST = 1866;
inline constexpr int IDC_PROFILE_TITLE_LABEL = 8011;
inline constexpr int IDC_PROFILE_TITLE = 8007;
inline constexpr int IDC_PROFILE_DESCRIPTION_LABEL = 8012;
inline constexpr int IDC_PROFILE_DESCRIPTION = 8008;
inline constexpr int IDC_PROFILE_SEND_AS_720P = 8055;
inline constexpr int IDC_PROFILE_SUBMIT = 8024;
inline constexpr int IDC_PROFILE_ACCOUNT_LABEL = 8021;
inline constexpr int IDC_PROFILE_LOG_OUT = 8022;
inline constexpr int IDC_PROFILE_ACCOUNT = 8023;

// Results dialog.
inline constexpr int IDC_RESULTS_VIEW = 8048;
inline constexpr int IDC_RESULTS_COPY = 8049;
inline constexpr int IDC_RESULTS_IMAGE = 8026;
inline constexpr int IDC_RESULTS_CONNECTING_IMAGE = 8050;
inline constexpr int IDC_RESULTS_MESSAGE = 8025;
inline constexpr int IDC_RESULTS_CONNECTING_MESSAGE = 8047;
inline constexpr int IDC_RESULTS_LINK = 8051;

// Strings.
inline constexpr UINT IDS_NO_CONNECTION = 8008;
inline constexpr UINT IDS_REQUIRED = 8009;
inline constexpr UINT IDS_TOO_MANY_LOGIN_ATTEMPTS = 8010;
inline constexpr UINT IDS_SUBMIT_TIP = 8012;
inline constexpr UINT IDS_PLUGIN_CAPTION = 8014;
inline constexpr UINT IDS_INVALID_ACCESS_LEVEL = 8015;
inline constexpr UINT IDS_SELECT_A_PROFILE = 8017;
inline constexpr UINT IDS_CREDENTIALS_REQUIRED = 8018;
inline constexpr UINT IDS_INVALID_CREDENTIALS = 8019;
inline constexpr UINT IDS_INVALID_CHARACTERS = 8020;
inline constexpr UINT IDS_ACCOUNT_LOCKED = 8023;
inline constexpr UINT IDS_INVALID_CHARACTER_ENTERED = 8024;
inline constexpr UINT IDS_RESULTS_CONNECTING = 8042;
inline constexpr UINT IDS_RESULTS_SUBMITTED_WITH_LINK = 8043;
inline constexpr UINT IDS_RESULTS_SUBMITTED = 8044;
inline constexpr UINT IDS_RESULTS_VIEW_NOW = 8045;
inline constexpr UINT IDS_RESULTS_OK = 8046;
inline constexpr UINT IDS_RESULTS_COPY_TIP = 8052;
// Ours: the uploader did not take the job.
inline constexpr UINT IDS_RESULTS_HANDOFF_FAILED = 8053;
inline constexpr UINT IDS_INVALID_NAME_CHARACTERS = 10327;

// Pictures (PNG resources of the module).
inline constexpr UINT IDB_RESULTS_CONNECTING = 8040;
inline constexpr UINT IDB_RESULTS_DONE = 8041;
// Our own: the picture of a hand-off the uploader did not take.
inline constexpr UINT IDB_RESULTS_FAILED = 8054;

// The header image's file, beside the module.
inline constexpr wchar_t kHeaderImageFileName[] = L"Ovanta_Logo.png";

// Registers the four templates and the strings above for module (null: the
// main program), next to the ids of plugin_strings.h. Idempotent per module.
void RegisterPluginResources(HINSTANCE module);

// The folder of the module holding this code (its path cut after the last
// separator) joined with the header image's file name; empty when the
// module's path is unknown or longer than 260 characters.
CString HeaderImagePath();
