// Offline stand-in for the window: without a surface there is nothing to
// copy or update, and PixelBuffer alone holds the picture.
#include "console/console.h"

void ConPresent() {}
