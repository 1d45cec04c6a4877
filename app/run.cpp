#include "run.h"

#include "base/atomic_file.h"
#include "base/log.h"
#include "base/memory.h"
#include "base/runtime.h"
#include "linux/base/gdk_backend.h"
#include "linux/capture/kwin_script.h"
#include "linux/shell/gtk_app.h"
#include "linux/shell/gtk_main_thread.h"
#include "linux/shell/single_instance.h"
#include "platform/app_handle.h"
#include "setup.h"
#include "shell/run_events.h"
#include "states.h"
#include "updater/install.h"
#include "updater/kept_bundle.h"
#include "webui/app_context.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vesk::app {

namespace {

namespace fs = std::filesystem;
using platform::linux_impl::GtkApp;
using platform::linux_impl::LaunchMessage;
using platform::linux_impl::SingleInstance;

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// A closed standard stream is reopened on /dev/null, so that a later open() never lands on
// 0, 1 or 2 and a log line never reaches a file it was not meant for.
void reopen_closed_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    int opened = open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

// A session's soft limit of 1,024 descriptors is meant for programs that still use
// select(); a long-running agent that serves sockets runs up to the hard limit instead.
void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) logf("descriptor limit: {}", std::strerror(errno));
}

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// What the agent put into the desktop goes with it.
void withdraw_from_desktop() { platform::linux_impl::unload_kwin_scripts(); }

[[noreturn]] void end_process(int code) {
  withdraw_from_desktop();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

// A signal that ends the agent ends it as a quit does, then as the signal would.
gboolean on_ending_signal(gpointer signal_number) {
  const int sig = GPOINTER_TO_INT(signal_number);
  withdraw_from_desktop();
  std::fflush(stdout);
  std::fflush(stderr);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  std::_Exit(128 + sig);
}

void end_on_signals() {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, on_ending_signal, GINT_TO_POINTER(sig));
}

bool has_vesk_scheme(std::string_view arg) {
  constexpr std::string_view scheme = "vesk:";
  if (arg.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(arg[i])) != scheme[i]) return false;
  return true;
}

// A later launch: URLs of our scheme are an Opened run event, anything else the second
// launch's callback. The program's own path is not an argument.
void on_launch_handed_over(platform::App& app, const LaunchMessage& message) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < message.args.size(); ++i)
    if (has_vesk_scheme(message.args[i])) urls.push_back(message.args[i]);
  if (!urls.empty())
    shell::on_run_event(app, {platform::RunEvent::Kind::opened, std::move(urls)});
  else
    shell::on_second_instance(app, message.args, message.cwd);
}

struct ContextJob {
  std::optional<std::expected<webui::AppContext, std::string>> result;
};

void* build_context_entry(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->result = webui::build_context_thread_body(webui::embedded_asset_table());
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

// The configuration, the permission table and the asset table, built on a thread with a
// large stack; the caller waits for it.
webui::AppContext build_generated_context() {
  pthread_attr_t attr;
  pthread_t thread;
  ContextJob job;
  if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, build_context_entry, &job) != 0)
    fatal("unable to create thread with 8MiB stack");
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "building the generated context failed: %s\n",
                 job.result ? job.result->error().c_str() : "no result");
    end_process(101);
  }
  return std::move(**job.result);
}

fs::path executable_of(const std::vector<std::string>& args) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) return self;
  return args.empty() ? fs::path() : fs::absolute(args.front(), ec);
}

// The previous bundle is back in place: its executable starts in place of this one, with
// this launch's arguments.
void start_previous_bundle(const fs::path& executable, std::vector<std::string> args) {
  if (args.empty()) args.emplace_back();
  args[0] = executable.native();
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  platform::linux_impl::keep_instance_lock_across_exec(true);
  ::execv(executable.c_str(), argv.data());
  const int error = errno;
  platform::linux_impl::keep_instance_lock_across_exec(false);
  logf("updater: cannot start the previous bundle ({})", std::generic_category().message(error));
}

// The folder of the single-instance lock: the data folder, made private when it is new.
// Without a data folder there is nothing to guard; setup ends such a start with its error.
std::optional<fs::path> lock_folder(const std::expected<fs::path, std::string>& data_dir) {
  if (!data_dir) return std::nullopt;
  if (auto made = ensure_private_dir(*data_dir); !made) {
    // Without the lock a second launch would start a second agent beside this one.
    logf("single instance: no lock in {}: {}; not starting", data_dir->string(), made.error());
    end_process(1);
  }
  return *data_dir;
}

}  // namespace

void app_main(int argc, char** argv, RunHooks hooks) {
  reopen_closed_standard_streams();
  raise_descriptor_limit();
  signal(SIGPIPE, SIG_IGN);
  limit_malloc_arenas();
  run(std::vector<std::string>(argv, argv + argc), std::move(hooks));
}

void run(std::vector<std::string> args, RunHooks hooks) {
  // One agent per data folder: a later launch hands over its arguments and ends.
  static std::shared_ptr<GtkApp> the_app;
  std::unique_ptr<SingleInstance> instance;
  std::error_code ec;
  LaunchMessage self{args, fs::current_path(ec).string()};
  auto data_dir = engine::resolve_app_data_dir();
  const std::optional<fs::path> lock_dir = lock_folder(data_dir);
  if (lock_dir) {
    // The socket stays in the runtime folder; a launch given another one finds the lock
    // held and no socket of ours there, and ends.
    auto socket_dir = platform::linux_impl::instance_dir(platform::linux_impl::system_instance_folders(*lock_dir));
    if (!socket_dir) {
      logf("single instance: {}; not starting", socket_dir.error());
      end_process(1);
    }
    auto acquired = SingleInstance::acquire(*lock_dir, *socket_dir, self, [](LaunchMessage message) {
      platform::linux_impl::post_to_main([message = std::move(message)] {
        if (the_app) on_launch_handed_over(*the_app, message);
      });
    });
    if (!acquired) {
      logf("single instance: {}", acquired.error().text);
      // A running agent that did not take this launch: a second one beside it would count
      // the same day twice.
      if (acquired.error().lock_held) end_process(1);
    } else if (!*acquired) {
      end_process(0);
    } else {
      instance = std::move(*acquired);
    }
  }

  // What an update left beside the bundle. This start's own update is confirmed once the
  // setup step has succeeded.
  const updater::StartSettlement settled = updater::settle_update_at_start(executable_of(args));
  if (settled.restart_into) start_previous_bundle(*settled.restart_into, args);

  platform::linux_impl::prefer_x11_backend();
  gtk_init(nullptr, nullptr);
  end_on_signals();
  // One worker: the agent's tasks mostly wait, and a second worker only adds hand-offs
  // between threads (wake-ups) without running anything sooner. What may block for long
  // (the network, a keyring that prompts, the browser read) runs on the blocking pool; the
  // desktop's own calls on the worker are bounded by short timeouts.
  static rt::Runtime runtime(1);
  const rt::Executor executor = runtime.executor();

  static const webui::AppContext context = build_generated_context();

  GtkApp::Options options;
  options.context = &context;
  options.dispatcher = make_dispatcher([] { return std::static_pointer_cast<platform::App>(the_app); }, executor);
  options.argv = updater::relaunch_arguments(args);
  the_app = std::make_shared<GtkApp>(std::move(options));
  register_states(*the_app, executable_of(args), executor);

  // When the loop is ready: the configured windows, the setup step, the first run event.
  the_app->run_on_main([args, executor, hooks = std::move(hooks), unconfirmed = settled.unconfirmed] {
    auto fail = [](const std::string& error) {
      std::fprintf(stderr, "%s\n", error.c_str());
      end_process(1);
    };
    if (auto created = the_app->create_configured_windows(); !created) fail(created.error());
    if (auto set_up = app_setup(the_app, executor, args); !set_up) fail(set_up.error());
    if (unconfirmed) updater::confirm_update(*unconfirmed);
    if (hooks.after_setup) hooks.after_setup(*the_app);
    shell::on_run_event(*the_app, {platform::RunEvent::Kind::other, {}});
  });
  end_process(the_app->run());
}

}  // namespace vesk::app
