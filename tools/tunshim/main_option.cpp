/*
 * Reads the command line into MainOption through a table that ties each option name to one member,
 * a string or an int, and ParseOption walks argv through it pair by pair.
 */
#include "main_option.h"

#include <cstdlib>
#include <cstring>

namespace {

// Exactly one of text and number is set in each entry; ParseOption writes through text when it is
// non-null, else through number.
struct OptionField {
    const char *name;
    std::string MainOption::*text;
    int MainOption::*number;
};

// In the order the names are compared.
// clang-format off
const OptionField kOptionFields[] = {
    {"-ip", &MainOption::ip, nullptr},
    {"-mask", nullptr, &MainOption::mask},
    {"-ipv6", &MainOption::ipv6, nullptr},
    {"-dns", &MainOption::dns, nullptr},
    {"-dns6", &MainOption::dns6, nullptr},
    {"-port", nullptr, &MainOption::forward_port},
    {"-host", &MainOption::host_route, nullptr},
    {"-extra", &MainOption::extra_route, nullptr},
    {"-offload", &MainOption::offload, nullptr},
    {"-dns-mode", &MainOption::dns_mode, nullptr},
    {"-dns-domains", &MainOption::dns_domains, nullptr},
};
// clang-format on

const OptionField *FindOptionField(const char *token)
{
    for (const OptionField &field : kOptionFields) {
        if (strcmp(token, field.name) == 0) {
            return &field;
        }
    }
    return nullptr;
}

} // namespace

bool ParseOption(int argc, char *argv[], MainOption &option)
{
    for (int i = 0; i < argc; ++i) {
        const OptionField *field = FindOptionField(argv[i]);
        if (field == nullptr || i + 1 >= argc) {
            continue;
        }
        // The token after a name is taken as its value even when it is itself an option name: "-ip
        // -mask 24" sets ip to "-mask", and "24" is then skipped as no name.
        const char *value = argv[++i];
        if (field->text != nullptr) {
            option.*(field->text) = value;
        } else {
            option.*(field->number) = atoi(value);
        }
    }
    return true;
}
