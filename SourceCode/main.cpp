// The desktop program KORVEL: everything happens in RunKorvel (forms library).
#include "uTQProgram.h"

int main(int argc, char **argv)
{
    return RunKorvel(argc, argv);
}
