#include "app/Application.h"
#include "os/System.h"

int main(int argc, char** argv)
{
    os::PrepareProcess(argc, argv);
    return RunProgram(argc, argv);
}
