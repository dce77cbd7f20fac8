// A stand-in for the setup programs the launcher runs. It records its current folder and its
// arguments (one per line) when SETUP_HELPER_RECORD names a file, and:
//   --exit N        ends with status N;
//   -f1<iss path>   writes setup.log beside the response file, with the ResultCode taken from
//                   the response file's "HelperResult=" line (0 when none; "none": no log).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char *argv[])
{
    if (const char *record = std::getenv("SETUP_HELPER_RECORD")) {
        std::ofstream out(record, std::ios::app);
        char cwd[4096] = {};
        out << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "?") << "\n";
        for (int i = 1; i < argc; ++i)
            out << "arg=" << argv[i] << "\n";
    }
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--exit" && i + 1 < argc) {
            status = std::atoi(argv[++i]);
        } else if (arg.rfind("-f1", 0) == 0) {
            const std::string iss = arg.substr(3);
            std::string result = "0";
            std::ifstream in(iss);
            for (std::string line; std::getline(in, line);) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.rfind("HelperResult=", 0) == 0)
                    result = line.substr(13);
            }
            if (result != "none") {
                const std::string folder = iss.substr(0, iss.find_last_of('/') + 1);
                std::ofstream log(folder + "setup.log", std::ios::binary);
                log << "[InstallShield Silent]\r\nVersion=v7.00\r\nFile=Log File\r\n"
                    << "[ResponseResult]\r\nResultCode=" << result << "\r\n";
            }
        }
    }
    return status;
}
