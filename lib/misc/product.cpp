#include "lib/misc/product.h"

const char* Product_GetName()
{
   return "Quillara";
}
