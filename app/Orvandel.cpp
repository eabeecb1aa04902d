#include "app/Application.h"
#include "os/System.h"

int main(int argc, char** argv)
{
    os::PrepareProcess();
    return RunProgram(argc, argv);
}
