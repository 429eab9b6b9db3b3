// Products that were installed from within another installation, as the installer records them in
// the registry.

#pragma once

#include <windows.h>

#include <string>

constexpr DWORD kPackedProductCodeSize = 33;
constexpr DWORD kParentProductSize = 260;

// Writes the form of a braced GUID that names the product's key. FALSE, with nothing written, when
// the code is too short or outSize is below kPackedProductCodeSize.
BOOL Util_MungeProductCode(const char* productCode, char* out, DWORD outSize);

// TRUE when the product has a parent; FALSE also when that cannot be told. `parent` is nullptr or
// holds kParentProductSize bytes, and receives the text that names it.
BOOL MsiUtil_IsMsiNested(const std::string& productCode, char* parent);

// Detaches the product from its parent. TRUE also when it has none.
BOOL MsiUtil_UnnestMsi(const std::string& productCode);
