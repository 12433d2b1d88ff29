// Library-wide data of the imaging library.
#include "qv/qvdefs.h"
