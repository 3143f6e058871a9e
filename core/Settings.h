#pragma once
// The last AppID and game directory, kept in qubrix.ini beside the executable, section "main".

#include "CString.h"

CString GetSettingsPath();
// The value of key in section "main", at most 1039 characters; empty when the file, section or key is missing.
CString ReadSetting(const wchar_t* key);
// Writes "appid", then "path". A missing file is first created as UTF-16 so that every character
// survives; an existing file keeps its encoding and every other line.
void SaveSettings(const CString& appId, const CString& path);
