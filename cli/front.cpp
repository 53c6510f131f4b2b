// quayline-recv as installed on Unix: a small program without Qt in front of the Qt one, so that
// --help, --version and the port's open come without loading Qt and its libraries first. Where
// it is sure of the command line it opens and sets up the port itself, lock file and all, and
// hands it to the Qt program across exec, which keeps the PID the lock file names. On anything
// else it hands over nothing, and the Qt program does all, with its own messages.
#include "cli/usage.h"
#include "serial/portopen.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{

// What the Qt program will open, when the command line says it for sure.
struct Plan {
    std::string device;
    portopen::Line line;
};

bool digitsOnly(const std::string& s)
{
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// A plain decimal number of seconds from least to 86400, above least when above is set.
bool seconds(const std::string& s, double least, bool above)
{
    const size_t dot = s.find('.');
    const std::string whole = s.substr(0, dot);
    if (!digitsOnly(whole) || (dot != std::string::npos && !digitsOnly(s.substr(dot + 1))))
        return false;
    const double v = std::strtod(s.c_str(), nullptr);
    return v <= 86400 && (above ? v > least : v >= least);
}

// Only the options a receive takes, each once, in the forms Qt reads the same way; and only
// what the Qt program goes on to open the port for.
bool plan(int argc, char* argv[], Plan* out)
{
    enum { Port, Baud, Timeout, Wait, Output, Into, Stall, Quiet, Force, Names, Tree, Uaem, Count };
    static const struct {
        const char* shortName;
        const char* longName;
        bool takesValue;
    } known[Count] = {{"p", "port", true},  {"b", "baud", true},   {"t", "timeout", true},
                      {"w", "wait", true},  {"o", "output", true}, {"d", "into", true},
                      {"", "stall", true},  {"q", "quiet", false}, {"f", "force", false},
                      {"", "names", false}, {"", "tree", false},   {"", "uaem", false}};
    bool seen[Count] = {};
    std::string value[Count];
    std::string positional;
    bool hasPositional = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') {
            if (hasPositional || arg.empty() || arg[0] == '-')
                return false;
            hasPositional = true;
            positional = arg;
            continue;
        }
        std::string name = arg.substr(arg[1] == '-' ? 2 : 1), attached;
        const bool isLong = arg[1] == '-';
        bool hasAttached = false;
        if (isLong) {
            if (const size_t eq = name.find('='); eq != std::string::npos) {
                attached = name.substr(eq + 1);
                name.resize(eq);
                hasAttached = true;
            }
        } else if (name.size() != 1) {
            return false; // -b9600 or -qf: read by Qt's own rules
        }
        int id = -1;
        for (int k = 0; k < Count; ++k)
            if (name == (isLong ? known[k].longName : known[k].shortName) && !name.empty())
                id = k;
        if (id < 0 || seen[id])
            return false;
        seen[id] = true;
        if (!known[id].takesValue) {
            if (hasAttached)
                return false;
            continue;
        }
        if (hasAttached) {
            value[id] = attached;
        } else {
            if (i + 1 >= argc)
                return false;
            value[id] = argv[++i];
        }
    }
    if (seen[Port] == hasPositional) // none, or both
        return false;
    const std::string port = hasPositional ? positional : value[Port];
    // A path as it is opened; COM1 and ttyUSB0 the Qt program names itself.
    if (port.size() < 2 || port[0] != '/' || std::isspace((unsigned char)port.back()))
        return false;
    long long baud = 19200;
    if (seen[Baud]) {
        if (!digitsOnly(value[Baud]) || value[Baud].size() > 9)
            return false;
        baud = std::atoll(value[Baud].c_str());
    }
    if (baud <= 0 || (seen[Timeout] && !seconds(value[Timeout], 0, true)) ||
        (seen[Wait] && !seconds(value[Wait], 0, false)))
        return false;
    // The rules the Qt program refuses a command line by, before it opens the port.
    const bool series = seen[Into], names = seen[Names] || seen[Tree];
    if ((series && (value[Into].empty() || seen[Output])) || (!series && names) ||
        (seen[Uaem] && !names) || (seen[Stall] && !(series && names)) ||
        (seen[Stall] && !seconds(value[Stall], 0, true)) || (seen[Output] && value[Output].empty()))
        return false;
    if (!series && (!seen[Output] || value[Output] == "-") && ::isatty(STDOUT_FILENO) &&
        !seen[Force])
        return false;
    out->device = port;
    out->line.baud = std::int32_t(baud);
    return true;
}

// The Qt program: where the build puts it beside this one, or where it is installed.
std::string body()
{
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return {};
    self[n] = '\0';
    std::string folder(self);
    folder.resize(folder.rfind('/') + 1);
    for (const char* relative : {QUAYLINE_BODY_BUILT, QUAYLINE_BODY_INSTALLED}) {
        const std::string path = folder + relative;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return folder + QUAYLINE_BODY_INSTALLED;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc == 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(usage::helpText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 3;
    }
    if (argc == 2 && (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-v"))) {
        std::fputs(usage::versionText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 3;
    }

    const std::string program = body();
    Plan p;
    portopen::Opened port;
    sigset_t ending, before;
    sigemptyset(&ending);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&ending, signal);
    ::sigprocmask(SIG_BLOCK, &ending, &before);
    int held = 0; // the ones blocked here, not before
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        if (!sigismember(&before, signal))
            held |= portopen::heldBit(signal);
    // With a standard stream closed the port would take its number: left to the Qt program.
    bool handed = false, streams = true;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        streams = streams && ::fcntl(fd, F_GETFD) >= 0;
    if (streams && plan(argc, argv, &p) &&
        portopen::open(p.device, p.line, "quayline-recv", &port).failure ==
            portopen::Failure::None) {
        handed = portopen::handOver(port, p.device, p.line, held);
        if (!handed)
            portopen::release(port);
    }
    if (!handed)
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::execv(program.c_str(), argv);
    const int error = errno;
    if (handed) {
        portopen::release(port);
        ::sigprocmask(SIG_SETMASK, &before, nullptr);
    }
    std::fprintf(stderr, "quayline-recv: %s cannot be started: %s\n", program.c_str(),
                 std::strerror(error));
    return 127;
}
