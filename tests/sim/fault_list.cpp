// Prints the model's fault table, one fault a line: "name", or
// "name=ARGUMENT example" for a fault that takes a value.  The manual page
// check holds the page's FAULTS section against it.
#include "fault_table.h"

#include <cstdio>

int main()
{
    for (const sim::fault_row &row : sim::fault_table()) {
        if (row.argument == nullptr)
            std::printf("%s\n", row.name);
        else
            std::printf("%s %s\n", sim::fault_text(row).c_str(), row.example);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
