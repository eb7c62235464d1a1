#include "driver.h"

int main(int argc, char** argv)
{
    return togif_main(argc, argv);
}
