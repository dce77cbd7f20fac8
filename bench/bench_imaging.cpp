// Google Benchmark timings of the imaging kit on generated pictures: TIFF to JPEG and PNG for a
// 13000x9000 G4 scan, scaled JPEG at 1/2, 1/4, 1/8 of a 6000x4000 photo. The pictures are made once
// in $KORVEL_BENCH_DIR (default: a folder under /tmp) and reused.
#include "ImageGen.h"
#include "uTImageKit5.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

namespace {

std::string benchDir()
{
    const char *dir = std::getenv("KORVEL_BENCH_DIR");
    std::string path = dir && *dir ? dir : "/tmp/korvel-bench-images";
    ::mkdir(path.c_str(), 0755);
    return path;
}

bool exists(const std::string &path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && st.st_size > 0;
}

const std::string &scanTiff()
{
    static const std::string path = [] {
        std::string p = benchDir() + "/scan-13000x9000-g4.tif";
        if (!exists(p))
            bench::generateScanTiff(p, 13000, 9000);
        return p;
    }();
    return path;
}

const std::string &photoJpeg()
{
    static const std::string path = [] {
        std::string p = benchDir() + "/photo-6000x4000.jpg";
        if (!exists(p))
            bench::generatePhotoJpeg(p, 6000, 4000);
        return p;
    }();
    return path;
}

void TiffToJpeg(benchmark::State &state)
{
    const std::string in = scanTiff(), out = benchDir() + "/bench-out.jpg";
    for (auto _ : state) {
        IK5Handle image = IK5TiffFileLoad(in.c_str());
        IK5Handle grey = IK5ConvertColor(image, 80);
        if (!IK5JpegFileSave(out.c_str(), grey, 1, 100, 2))
            state.SkipWithError("conversion failed");
        IK5FreeMemory(grey);
        IK5FreeMemory(image);
    }
}

void TiffToPng(benchmark::State &state)
{
    const std::string in = scanTiff(), out = benchDir() + "/bench-out.png";
    for (auto _ : state) {
        IK5Handle image = IK5TiffFileLoad(in.c_str());
        if (!IK5PngFileSave(out.c_str(), image))
            state.SkipWithError("conversion failed");
        IK5FreeMemory(image);
    }
}

void ScaledJpeg(benchmark::State &state)
{
    const std::string in = photoJpeg();
    QByteArray bytes;
    for (auto _ : state) {
        if (!IK5JpegScaleToMemory(in.c_str(), int(state.range(0)), 90, &bytes))
            state.SkipWithError("scaling failed");
        benchmark::DoNotOptimize(bytes.data());
    }
    state.counters["bytes"] = double(bytes.size());
}

} // namespace

BENCHMARK(TiffToJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(TiffToPng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ScaledJpeg)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    LoadImagingLibraries();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FreeImagingLibraries();
    return 0;
}
