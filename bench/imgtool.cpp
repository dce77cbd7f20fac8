// imgtool: the command-line side of the imaging benchmarks: generates the test pictures, runs one
// conversion with the imaging kit, and measures another program's wall time and peak memory.
#include "ImageGen.h"
#include "uTImageKit5.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int usage()
{
    std::fprintf(stderr,
                 "usage: imgtool gen-photo-jpeg|gen-photo-tiff|gen-progressive-jpeg|gen-interlaced-png PATH W H\n"
                 "       imgtool gen-scan PATH W H [ROWS_PER_STRIP]\n"
                 "       imgtool tiff2jpeg IN OUT [QUALITY] | tiff2png IN OUT | jpegscale IN OUT DENOM [QUALITY]\n"
                 "       imgtool load IN | thumb IN SIDE [OUT.jpg|OUT.png]\n"
                 "       imgtool measure PROGRAM [ARGS...]   (prints: seconds peak_kib exit_code)\n");
    return 2;
}

int fail()
{
    std::fprintf(stderr, "imgtool: %s\n", IK5GetErrorText().toLocal8Bit().constData());
    return 1;
}

int measure(char **argv)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0)
        return 1;
    if (pid == 0) {
        // What the program prints is not the measurement: only this line goes to standard output.
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0)
            _exit(127);
        execvp(argv[0], argv);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) < 0)
        return 1;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.4f %ld %d\n", seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : 128);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3)
        return usage();
    const std::string cmd = argv[1];
    if (cmd == "measure")
        return measure(argv + 2);
    if (cmd == "gen-photo-jpeg" && argc == 5)
        return bench::generatePhotoJpeg(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
    if (cmd == "gen-progressive-jpeg" && argc == 5)
        return bench::generateProgressiveJpeg(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
    if (cmd == "gen-interlaced-png" && argc == 5)
        return bench::generateInterlacedPng(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
    if (cmd == "gen-photo-tiff" && argc == 5)
        return bench::generatePhotoTiff(argv[2], std::atoi(argv[3]), std::atoi(argv[4])) ? 0 : 1;
    if (cmd == "gen-scan" && (argc == 5 || argc == 6))
        return bench::generateScanTiff(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argc == 6 ? std::atoi(argv[5]) : 0)
                   ? 0
                   : 1;

    LoadImagingLibraries();
    int rc = 0;
    if (cmd == "tiff2jpeg" && (argc == 4 || argc == 5)) {
        IK5Handle image = IK5TiffFileLoad(argv[2], 0, 0, "", "", "");
        IK5Handle converted = image ? IK5ConvertColor(image, 80, 0, -1, 0, 0, "", "", "") : nullptr;
        const int quality = argc == 5 ? std::atoi(argv[4]) : 100;
        rc = converted && IK5JpegFileSave(argv[3], converted, 1, quality, 2, "", 0, "", "", "") ? 0 : fail();
        IK5FreeMemory(converted);
        IK5FreeMemory(image);
    } else if (cmd == "tiff2png" && argc == 4) {
        IK5Handle image = IK5TiffFileLoad(argv[2], 0, 0, "", "", "");
        rc = image && IK5PngFileSave(argv[3], image, 0, 0, 0, 0, 0, "", 0, "", "", "") ? 0 : fail();
        IK5FreeMemory(image);
    } else if (cmd == "load" && argc == 3) {
        // The full-size path: a file loaded and its pixels decoded.
        IK5Handle image = IK5FileLoad(argv[2], 0, 0, "", "", "");
        IK5ImageData data;
        rc = image && IK5GetImageData(image, &data) ? 0 : fail();
        IK5FreeMemory(image);
    } else if (cmd == "thumb" && (argc == 4 || argc == 5)) {
        // The thumbnail, saved as vips thumbnail saves it (JPEG quality 75, or PNG) when OUT is given.
        IK5Handle image = IK5FileLoadThumbnail(argv[2], std::atoi(argv[3]), std::atoi(argv[3]));
        int w = 0, h = 0;
        rc = IK5GetImageSize(image, &w, &h, nullptr) ? 0 : fail();
        if (rc == 0 && argc == 5) {
            const std::string out = argv[4];
            const bool png = out.size() > 4 && out.compare(out.size() - 4, 4, ".png") == 0;
            const bool saved = png ? IK5PngFileSave(argv[4], image, 0, 0, 0, 0, 0, "", 0, "", "", "")
                                   : IK5JpegFileSave(argv[4], image, 1, 75, 2, "", 0, "", "", "");
            rc = saved ? 0 : fail();
        }
        if (rc == 0)
            std::printf("%d x %d\n", w, h);
        IK5FreeMemory(image);
    } else if (cmd == "jpegscale" && (argc == 5 || argc == 6)) {
        rc = IK5JpegScaleToFile(argv[2], argv[3], std::atoi(argv[4]), argc == 6 ? std::atoi(argv[5]) : 90) ? 0 : fail();
    } else {
        rc = usage();
    }
    FreeImagingLibraries();
    return rc;
}
