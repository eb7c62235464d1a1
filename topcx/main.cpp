#include "driver.h"

int main(int argc, char** argv)
{
    return topcx_main(argc, argv);
}
