// Web-API runner: runs the node's web-API program as a plain child and parses its reply.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "quelplatform/quelenv.h"
#include "quelplatform/webapi.h"

// Runs an external program for each web-API call and turns what it prints into a JSON value. The
// APIRunner methods build an argument list and pass it to Run, which starts the child through
// RunProgram and hands the collected output to ParseReply. Each call blocks until the child has
// closed its output and ended. A child that can't be started, a bad exit, an oversized reply and
// invalid JSON all come back as a null value. ExecParam holds one call and converts it to and from
// JSON.
extern char** environ;

namespace {

const char* const kProgram = "quelha-webapi";
// A reply larger than this is not a reply of ours: it is read to its end and refused.
const size_t kMaxReply = 16u << 20;

// The caller's environment with QUELHA_ROOT set to the root (removed for an empty root).
std::vector<std::string> ChildEnvironment(const std::string& root) {
    // Copies of the entries, without any inherited QUELHA_ROOT, so the child can't see two values
    // for it. The 12 compared characters include the "=", so a longer name such as QUELHA_ROOT_X
    // is kept.
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        if (strncmp(*e, "QUELHA_ROOT=", 12) != 0) {
            env.emplace_back(*e);
        }
    }
    if (!root.empty()) {
        env.push_back("QUELHA_ROOT=" + root);
    }
    return env;
}

// Keeps the caller's open files and sockets out of the program. If close_range fails, descriptors
// are closed one by one, up to the process limit but at most to 65535; an unknown limit (-1) uses
// the same bound.
void CloseOtherDescriptors() {
    if (close_range(3, ~0u, 0) == 0) {
        return;
    }
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) {
        max = 65536;
    }
    for (int fd = 3; fd < max; ++fd) {
        close(fd);
    }
}

// Runs the program with the arguments for the root; true with its standard output in out when
// it ran and ended with exit status 0.
bool RunProgram(const std::string& root, const std::vector<std::string>& args, std::string& out) {
    const std::string program = quelenv::ProgramPath(kProgram);
    if (program.empty()) {
        return false;
    }
    // Everything that allocates memory is prepared before the fork: in a child of a threaded
    // process, another thread's heap lock could stay held for good.
    std::vector<std::string> env = ChildEnvironment(root);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    // These pointers refer into the strings of env, which must stay unchanged until execve.
    std::vector<char*> envp;
    for (std::string& e : env) {
        envp.push_back(&e[0]);
    }
    envp.push_back(nullptr);

    int fds[2];
    // Close-on-exec keeps both ends out of programs started by other threads. The copy that dup2
    // makes on standard output lacks the flag and so survives execve.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        signal(SIGPIPE, SIG_DFL);
        // The program sees the end of its input at once and can't consume the caller's standard
        // input.
        int in = open("/dev/null", O_RDONLY);
        if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(fds[1], STDOUT_FILENO) < 0) {
            // _exit skips the exit handlers and stdio buffers copied from the parent, which would
            // otherwise run or be written twice. The parent sees 127 as a failed run.
            _exit(127);
        }
        CloseOtherDescriptors();
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    // The parent's write end must be closed, or the read loop would never see the end of the
    // output.
    close(fds[1]);
    out.clear();
    bool tooLong = false;
    char buffer[8192];
    for (;;) {
        ssize_t n = read(fds[0], buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        // Reading goes on past the limit of 16777216 bytes, because a child blocked on a full pipe
        // would never exit. The output may then have gaps, but tooLong makes the run fail.
        if (out.size() + static_cast<size_t>(n) > kMaxReply) {
            tooLong = true;
            continue;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    // Collects the child so that no zombie remains; a wait interrupted by a signal is repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return !tooLong && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Text after the JSON value makes the reply invalid. A reply of plain "null" can't be told from a
// failure.
Json::Value ParseReply(const std::string& text) {
    Json::CharReaderBuilder builder;
    builder["failIfExtra"] = true;
    builder["collectComments"] = false;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value value;
    std::string errors;
    if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &value, &errors)) {
        return Json::Value();
    }
    return value;
}

Json::Value Run(const std::string& root, const std::vector<std::string>& args) {
    std::string out;
    if (!RunProgram(root, args, out)) {
        return Json::Value();
    }
    return ParseReply(out);
}

std::string CompactText(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

}  // namespace

namespace QUEL {

ExecParam::ExecParam(const std::string& apiName, const std::string& methodName, int apiVersion,
                     const Json::Value& apiParams, const std::string& runnerName)
    : api(apiName),
      method(methodName),
      version(apiVersion),
      params(apiParams.isNull() ? Json::Value(Json::objectValue) : apiParams),
      runner(runnerName) {}

Json::Value ExecParam::toJson() const {
    Json::Value value(Json::objectValue);
    value["api"] = api;
    value["method"] = method;
    value["version"] = version;
    value["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
    value["runner"] = runner;
    return value;
}

// All checks come before the first assignment, so a refused value leaves the object unchanged.
// Missing "params" becomes an empty object and a missing "runner" an empty text, while "api",
// "method" and "version" are required.
bool ExecParam::fromJson(const Json::Value& value) {
    if (!value.isObject() || !value["api"].isString() || !value["method"].isString() ||
        !value["version"].isInt()) {
        return false;
    }
    const Json::Value& p = value["params"];
    if (!p.isNull() && !p.isObject()) {
        return false;
    }
    if (value.isMember("runner") && !value["runner"].isString()) {
        return false;
    }
    api = value["api"].asString();
    method = value["method"].asString();
    version = value["version"].asInt();
    params = p.isNull() ? Json::Value(Json::objectValue) : p;
    runner = value.isMember("runner") ? value["runner"].asString() : std::string();
    return true;
}

Json::Value APIRunner::Exec(const ExecParam& param) {
    return ExecAt(quelenv::Root(), param);
}

Json::Value APIRunner::ExecAt(const std::string& root, const ExecParam& param) {
    std::vector<std::string> args = {
        "--call", param.api, param.method, std::to_string(param.version),
        CompactText(param.params.isNull() ? Json::Value(Json::objectValue) : param.params)};
    // Only "admin" is passed on; with any other runner name the program gets no --runner argument.
    if (param.runner == "admin") {
        args.push_back("--runner");
        args.push_back("admin");
    }
    return Run(root, args);
}

Json::Value APIRunner::RelayAt(const std::string& root, const std::string& text) {
    return Run(root, {"--relay", text});
}

Json::Value APIRunner::RequestAt(const std::string& root, const std::string& path) {
    return Run(root, {"--request", path});
}

}  // namespace QUEL
