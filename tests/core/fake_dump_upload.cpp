// Stands in for "dump_upload" beside the test binary: records how it was started.
#include <cstdlib>
#include <fstream>

int main(int argc, char **argv)
{
    const char *record = std::getenv("HX_FAKE_UPLOAD_RECORD");
    if (!record) {
        return 1;
    }
    std::ofstream out(std::string(record) + ".part");
    out << argc - 1 << '\n';
    for (int i = 1; i < argc; ++i) {
        out << argv[i] << '\n';
    }
    out.close();
    return std::rename((std::string(record) + ".part").c_str(), record) == 0 ? 0 : 1;
}
