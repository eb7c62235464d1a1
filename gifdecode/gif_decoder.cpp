#include "gif_decoder.h"
