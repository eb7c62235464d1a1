#include "driver.h"

int main(int argc, char** argv)
{
    return topcx::topcx_main(argc, argv);
}
