// The installer's calls in UTF-8, and the owner of its handles. Nothing here logs. Text that cannot
// be converted gives ERROR_NO_UNICODE_TRANSLATION and never reaches the installer.

#pragma once

#include <windows.h>

#include <msi.h>
#include <msiquery.h>

// Owns a database, view or record handle; 0 means none.
class MsiHandleHolder {
public:
   explicit MsiHandleHolder(MSIHANDLE handle = 0) : handle_(handle) {}
   MsiHandleHolder(const MsiHandleHolder&) = delete;
   MsiHandleHolder& operator=(const MsiHandleHolder&) = delete;
   ~MsiHandleHolder() { *this = 0; }

   // Closes the handle held before.
   MsiHandleHolder& operator=(MSIHANDLE handle);

   // For a call that returns a handle; closes the one held before.
   MSIHANDLE* operator&();

   operator MSIHANDLE() const { return handle_; }

private:
   MSIHANDLE handle_;
};

// The readers take the buffer's size, NUL included, in *size and return the text's length there.
// With ERROR_MORE_DATA the buffer is untouched, and *size + 1 bytes are enough.
UINT MsiU_FormatRecord(MSIHANDLE install, MSIHANDLE record, char* buffer, DWORD* size);
UINT MsiU_GetProperty(MSIHANDLE install, const char* name, char* buffer, DWORD* size);
UINT MsiU_RecordGetString(MSIHANDLE record, UINT field, char* buffer, DWORD* size);

UINT MsiU_RecordSetString(MSIHANDLE record, UINT field, const char* value);
UINT MsiU_SetProperty(MSIHANDLE install, const char* name, const char* value);
UINT MsiU_SetTargetPath(MSIHANDLE install, const char* folder, const char* path);
