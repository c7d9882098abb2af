// Synthesises the race signals as short mono 16-bit 44.1 kHz WAV files. Run once;
// the files are committed as assets/sounds/<name>.wav.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr int sampleRate = 44100;
constexpr double fadeSeconds = 0.006; // long enough that no note starts or ends with a click
// The share of full scale that a sine peaks at: 0.55 * 32767 is about 18022.
constexpr double level = 0.55;

enum class Wave { Sine, Bright, Buzz };

// One note: a frequency glide from `from` to `to` Hz, or a pause when both are 0.
struct Note {
    double from;
    double to;
    double seconds;
    Wave wave = Wave::Sine;
};

double sampleOf(Wave wave, double phase)
{
    switch (wave) {
    case Wave::Sine:
        return std::sin(phase);
    case Wave::Bright: // a few harmonics, like a horn
        // The weights add up to 1 + 0.5 + 0.25 = 1.75, so the division keeps the mix within -1 to
        // 1.
        return (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)) / 1.75;
    case Wave::Buzz: { // a band-limited sawtooth: harsh but free of aliasing at the low pitch used
        double sum = 0;
        // The 15th harmonic of the 110 Hz used below lies at 1650 Hz, far under half the sample
        // rate of 22050 Hz. A much higher pitch would need fewer harmonics.
        for (int k = 1; k <= 15; ++k)
            sum += std::sin(k * phase) / k;
        // The sum peaks at about 1.75, so the result can go slightly over 1, to about 1.03.
        return sum / 1.7;
    }
    }
    return 0;
}

std::vector<std::int16_t> render(const std::vector<Note>& notes)
{
    std::vector<std::int16_t> samples;
    for (const Note& note : notes) {
        // A note of 0.12 s gives 5292 samples; the fade of 0.006 s is cut from 264.6 to 264.
        const int count = static_cast<int>(std::lround(note.seconds * sampleRate));
        const int fade = static_cast<int>(fadeSeconds * sampleRate);
        double phase = 0;
        for (int i = 0; i < count; ++i) {
            double value = 0;
            // A pause skips the synthesis but still appends its zeros, which keeps the timing.
            // Only the start frequency decides this, so a glide cannot begin at 0 Hz.
            if (note.from > 0) {
                const double t = static_cast<double>(i) / count;
                // The phase is summed from the momentary frequency, because frequency times
                // elapsed time would run past the intended pitch in a glide. From 400 to 1200 Hz,
                // the middle of the note (t = 0.5) advances at 800 Hz.
                phase += 2 * std::numbers::pi * (note.from + (note.to - note.from) * t) / sampleRate;
                // The distance to the nearer end lets one formula fade both in and out: 0 gives
                // silence, 132 gives half, and 264 or more gives full level.
                const int edge = std::min(i, count - 1 - i);
                const double envelope = edge >= fade ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / fade);
                value = level * envelope * sampleOf(note.wave, phase);
            }
            // The loudest wave stays under 0.57 of full scale, so the rounded value fits into 16
            // bits.
            samples.push_back(static_cast<std::int16_t>(std::lround(value * 32767)));
        }
    }
    return samples;
}

// Shifts out the lowest byte first, whatever the byte order of the host: 0x1234 in 2 bytes becomes
// 34 12.
void putLittleEndian(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

bool writeWav(const std::filesystem::path& path, const std::vector<std::int16_t>& samples)
{
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    // The size counts what follows this field: 36 of the 44 header bytes plus the data. The 5292
    // samples of "beep" make 10584 data bytes, so 10620 is written.
    putLittleEndian(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    putLittleEndian(out, 16, 4); // format chunk size
    putLittleEndian(out, 1, 2);  // PCM
    putLittleEndian(out, 1, 2);  // mono
    putLittleEndian(out, sampleRate, 4);
    putLittleEndian(out, sampleRate * 2, 4); // bytes per second
    putLittleEndian(out, 2, 2);              // block align
    putLittleEndian(out, 16, 2);             // bits per sample
    out += "data";
    putLittleEndian(out, dataBytes, 4);
    for (std::int16_t sample : samples)
        putLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
    std::ofstream file(path, std::ios::binary);
    file.write(out.data(), static_cast<std::streamsize>(out.size()));
    return static_cast<bool>(file);
}

struct Signal {
    const char* name;
    std::vector<Note> notes;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sounds <output directory>\n");
        return 2;
    }
    const double c6 = 1046.5, e6 = 1318.5, g5 = 784.0, g6 = 1568.0, c7 = 2093.0;
    // The array size must match the entries. With fewer of them the remaining signals would have a
    // null name, from which the loop below builds a std::string.
    const std::array<Signal, 10> signalList {{
        {"beep", {{880, 880, 0.12}}},
        {"go", {{1760, 1760, 0.55, Wave::Bright}}},
        {"pause", {{880, 880, 0.16}, {0, 0, 0.05}, {587, 587, 0.24}}},
        {"false_start", {{110, 104, 0.5, Wave::Buzz}}},
        {"best", {{c6, c6, 0.08}, {e6, e6, 0.08}, {g6, g6, 0.08}, {c7, c7, 0.22}}},
        {"finish",
         {{g5, g5, 0.12, Wave::Bright},
          {0, 0, 0.04},
          {g5, g5, 0.12, Wave::Bright},
          {0, 0, 0.04},
          {c6, c6, 0.4, Wave::Bright}}},
        {"alarm",
         {{988, 988, 0.1},
          {740, 740, 0.1},
          {988, 988, 0.1},
          {740, 740, 0.1},
          {988, 988, 0.1},
          {740, 740, 0.1},
          {988, 988, 0.1},
          {740, 740, 0.1}}},
        {"fuel_full", {{400, 1200, 0.45}}},
        {"fuel_low", {{330, 330, 0.1}, {0, 0, 0.08}, {330, 330, 0.1}}},
        {"fuel_empty", {{440, 165, 0.7}}},
    }};
    const std::filesystem::path directory = argv[1];
    for (const Signal& signal : signalList) {
        const auto path = directory / (std::string(signal.name) + ".wav");
        // The first failure ends the run and leaves the files already written. The directory has
        // to exist, since opening a file does not create it.
        if (!writeWav(path, render(signal.notes))) {
            std::fprintf(stderr, "make_sounds: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
