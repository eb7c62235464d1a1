/*
 * Hands the command line to togif_main and exits with its result.
 */
#include "driver.h"

int main(int argc, char** argv)
{
    return togif::togif_main(argc, argv);
}
