/*
 * Starts programs as child processes, collects what they print and how they end, and gives tests
 * scratch folders, file access and a PATH search. Both ways of starting a program follow one path:
 * the child side ends in exec_in, while the parent empties the pipes or terminal with drain and
 * then collects the exit with finish. Both steps work to one deadline, taken before the fork.
 * Draining has to come before waiting, because a child blocked on a full pipe would not exit.
 */
#include "run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

using Clock = std::chrono::steady_clock;

// Runs in the child after the fork and never returns. It leaves through _exit, so the parent's
// exit handlers and buffered output are not run a second time in the copy. Status 127 means the
// program could not be started, as in a shell.
[[noreturn]] void exec_in(const std::string& cwd, const std::string& exe, const std::vector<std::string>& args)
{
    // An ignored signal stays ignored across execv, so the default has to be put back here.
    signal(SIGPIPE, SIG_DFL);
    // The directory changes before execv, so a relative exe is looked up from cwd.
    if (chdir(cwd.c_str()) != 0) _exit(127);
    // The pointers borrow the callers' strings, which live until execv replaces the process; the
    // list must end with a null pointer.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

// Reads every descriptor into its string until all of them end (end of file,
// or EIO from a terminal whose other side closed) or the deadline passes.
// False on the deadline.
bool drain(std::vector<std::pair<int, std::string*>> sources, Clock::time_point deadline)
{
    // The list is a copy, so dropping an entry here leaves the caller its descriptors to close.
    while (!sources.empty()) {
        // Whole milliseconds, rounded down: with less than 1 ms left the deadline counts as
        // passed.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        std::vector<pollfd> fds;
        for (const auto& s : sources) fds.push_back(pollfd{s.first, POLLIN, 0});
        // One wait lasts at most a second, then the time left is worked out again. With 300 s
        // left, poll gets 1000.
        const int ready = poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(left, 1000)));
        // After an interrupted poll the revents are still 0, so the loop below reads nothing and
        // the wait starts over.
        if (ready < 0 && errno != EINTR) return false;
        // Going backwards keeps the indexes of fds and sources in step: an erase moves just the
        // entries already visited.
        for (std::size_t i = fds.size(); i-- > 0;) {
            // A hang-up or an error also sets revents, and the read below then reports the end.
            if (fds[i].revents == 0) continue;
            char chunk[4096];
            const ssize_t got = read(fds[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sources[i].second->append(chunk, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                sources.erase(sources.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return true;
}

// Waits for the child; when it has not ended by the deadline (or its output
// did not end in time), it is killed.
void finish(pid_t pid, bool drained, Clock::time_point deadline, RunResult& result)
{
    // Polls rather than blocks, so that a child that has closed its output but keeps running can
    // still be stopped at the deadline.
    int wstatus = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid) break;
        // No child to wait for: the result keeps status -1 and signal 0.
        if (done < 0 && errno != EINTR) return;
        // When drain gave up, the child is killed in the first round in which it is still running.
        if (!drained || Clock::now() >= deadline) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            // SIGKILL cannot be caught, so this blocking wait ends; it also reaps the child,
            // leaving no zombie.
            while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A child that called exit(3) gives status 3 and signal 0; one killed here gives status -1 and
    // signal SIGKILL.
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
}

} // namespace

// Sets up the pipes, forks, and lets the parent read until the output ends. The order of the
// descriptor calls matters on both sides of the fork.
RunResult run_program(const std::string& exe, const std::vector<std::string>& args,
                      const std::string& cwd, const RunOptions& options)
{
    const auto deadline = Clock::now() + std::chrono::seconds(options.timeout_seconds);
    int out_fds[2];
    int err_fds[2] = {-1, -1};
    if (pipe(out_fds) != 0) throw std::runtime_error("pipe failed");
    if (options.separate_errors && pipe(err_fds) != 0) throw std::runtime_error("pipe failed");
    // A pipe whose reader is gone: its reading end is closed before the
    // program starts, here and in the child.
    if (options.stdout_to == Stdout::closed_pipe) close(out_fds[0]);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        if (null_fd >= 0) dup2(null_fd, STDIN_FILENO);
        // Taken from the pipe itself and not from descriptor 1, so standard error still reaches
        // the parent when standard output goes to /dev/full or is closed.
        const int err_fd = options.separate_errors ? err_fds[1] : out_fds[1];
        if (options.stdout_to == Stdout::dev_full) {
            const int full = open("/dev/full", O_WRONLY);
            if (full < 0) _exit(127);
            dup2(full, STDOUT_FILENO);
        } else {
            dup2(out_fds[1], STDOUT_FILENO);
        }
        dup2(err_fd, STDERR_FILENO);
        // The copies on 0 to 2 are all the child needs; the test also skips the -1 of an unused
        // error pipe.
        for (int fd : {out_fds[0], out_fds[1], err_fds[0], err_fds[1]})
            if (fd > STDERR_FILENO) close(fd);
        // Comes after the opens above, since open hands out the lowest free number and could
        // otherwise take 1.
        if (options.stdout_to == Stdout::closed) close(STDOUT_FILENO);
        // Set in the child, so the test process keeps its own limit; execv carries it over to the
        // program.
        if (options.address_space != 0) {
            const rlimit limit{static_cast<rlim_t>(options.address_space), static_cast<rlim_t>(options.address_space)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
        }
        exec_in(cwd, exe, args);
    }
    // The parent must give up its writing ends, or its reads would never see end of file.
    close(out_fds[1]);
    if (options.separate_errors) close(err_fds[1]);
    RunResult result;
    std::vector<std::pair<int, std::string*>> sources;
    // Where standard output does not go into the pipe, it still carries
    // standard error when that is not captured apart.
    if (options.stdout_to != Stdout::closed_pipe) sources.emplace_back(out_fds[0], &result.output);
    if (options.separate_errors) sources.emplace_back(err_fds[0], &result.errors);
    const bool drained = drain(sources, deadline);
    finish(pid, drained, deadline, result);
    for (const auto& s : sources) close(s.first);
    return result;
}

// forkpty gives the child the terminal as its standard input, output and error, so no descriptors
// need moving before exec_in.
RunResult run_in_terminal(const std::string& exe, const std::vector<std::string>& args,
                          const std::string& cwd, int timeout_seconds)
{
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    // Raw mode switches off output processing, which would otherwise turn "\n" into "\r\n".
    termios raw{};
    cfmakeraw(&raw);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, &raw, &size);
    if (pid < 0) throw std::runtime_error("forkpty failed");
    if (pid == 0) exec_in(cwd, exe, args);
    RunResult result;
    const bool drained = drain({{master, &result.output}}, deadline);
    finish(pid, drained, deadline, result);
    close(master);
    return result;
}

// mkdtemp replaces the X's in place, so it needs a writable buffer with a closing zero.
TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "pcxgif-XXXXXX").string();
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

// Uses the error-code forms, so a failed clean-up does not throw out of the destructor.
TempDir::~TempDir()
{
    std::error_code ec;
    // Tests may leave read-only entries behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Done before the increment, which is what steps into a folder and needs the rights to
        // read it.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    // The walk yields the entries below the folder, not the folder itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as empty, without an error.
std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// True for folders too; a link counts by its target, so a dangling one gives false.
bool file_exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Throws when the folder cannot be read, unlike hidden_files. Directory order is unspecified,
// hence the sort.
std::vector<std::string> list_dir(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> hidden_files(const std::string& dir)
{
    // A folder that cannot be read holds none that can be seen.
    std::vector<std::string> found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.') found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::vector<std::string> find_tools(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
    std::vector<std::string> found;
    std::vector<std::filesystem::path> files;
    std::size_t start = 0;
    // The <= lets a trailing colon yield one last empty entry: for "/usr/bin:" start becomes 9,
    // the length, and the entry is read as ".".
    while (start <= dirs.size()) {
        std::size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        std::error_code ec;
        // Folders can pass the X_OK test as well, so the file type is checked too.
        if (access(candidate.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(candidate, ec)) {
            // /bin and /usr/bin are often one directory.
            const std::filesystem::path file = std::filesystem::canonical(candidate, ec);
            // Compared by resolved path, so links to one file count once, under the spelling met
            // first. A path that cannot be resolved is kept.
            if (ec || std::find(files.begin(), files.end(), file) == files.end()) {
                found.push_back(candidate);
                files.push_back(file);
            }
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return found;
}
