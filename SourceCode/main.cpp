// The desktop program KORVEL: everything happens in RunKorvel (forms library).
#include "uTQHeapSetup.h"
#include "uTQProgram.h"

int main(int argc, char **argv)
{
    UseLargeHeapPages();
    return RunKorvel(argc, argv);
}
