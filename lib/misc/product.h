// The product's names. The texts belong to the library and are never freed.

#pragma once

// The name shown to the user.
const char* Product_GetName();

// The product's key, relative to HKEY_LOCAL_MACHINE. Every call returns the same pointer.
const char* Product_GetRegistryKeyPath();
