// The identifiers of the texts in strings.rc. Macros, since the resource compiler reads them too.

#pragma once

#define IDS_NO_DRIVE_LETTER 13
#define IDS_PATH_HAS_SEMICOLON 14
#define IDS_NETWORK_DRIVE 15
#define IDS_PATH_TOO_LONG 16 // %d is the length of the path
#define IDS_NOT_WRITABLE 17
#define IDS_REPAIR_SOURCE_MISSING 18 // %s is the name of the product
#define IDS_REPAIR_SOURCE_UNKNOWN 19
