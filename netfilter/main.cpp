// Process entry of the network filter: everything is a command.

#include "commands/CommandLine.h"

int main(int argc, char** argv)
{
    return varnel::runCommandLine(argc, argv);
}
