// The product's names. The texts belong to the library and are never freed.

#pragma once

// The name shown to the user.
const char* Product_GetName();
