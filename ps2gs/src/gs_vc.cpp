// The virtual console manager: finding or allocating the program's console, graphics and
// text mode, the fatal-signal and exit restores, the frame lock, and VT_PROCESS switching.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>

#include "gs_internal.h"
#include "ps2sys/sys.h"

extern "C" {

int __ps2_gs_vc_tty_fd = -1;
int __ps2_gs_vc_signum = SIGUSR1;
int (*__ps2_gs_vc_go_to_background)(void) = nullptr;
int (*__ps2_gs_vc_come_from_background)(void) = nullptr;
struct vt_mode __ps2_gs_vc_oldvtmode;
ps2_screeninfo __ps2_gs_vc_screeninfo;

} // extern "C"

namespace {

// Everything a handler reads or writes is a whole signal-atomic integer, read afresh.
volatile sig_atomic_t gslib_vc = -1;
volatile sig_atomic_t startup_vc = -1;
volatile sig_atomic_t current_mode = 0;
volatile sig_atomic_t my_pid = 0;
volatile sig_atomic_t use_vt_process = 0;
volatile sig_atomic_t initialized = 0;
volatile sig_atomic_t forbidvtrelease = 0;
volatile sig_atomic_t forbidvtacquire = 0;
volatile sig_atomic_t lock_count = 0;
volatile sig_atomic_t release_flag = 0;
volatile sig_atomic_t acquisition_succeeded = 0;
// 1 while a failed acquisition waits for a later one: the program draws nothing then, so
// a release request is carried out at once, whatever lock_count says.
volatile sig_atomic_t acquisition_waiting = 0;

// The fatal signals restored to text mode before they take effect.
const signed char sig2catch[16] = {
    SIGHUP,  SIGINT,  SIGQUIT, SIGILL,  SIGTRAP, SIGABRT, SIGBUS,    SIGFPE,
    SIGSEGV, SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPWR,
};
constexpr int nsig2catch = sizeof sig2catch / sizeof sig2catch[0];
struct sigaction old_signal_handler[nsig2catch];

constexpr int tty_name_size = 30;
constexpr unsigned waitactive_retry_us = 150000;

void tty_name(char (&name)[tty_name_size], int vc) {
    std::snprintf(name, sizeof name, "/dev/tty%d", vc);
}

// A virtual console: fstat and VT_GETMODE work and the device is 4:1..255 (old 16-bit form).
bool is_console(int fd, int *minor) {
    struct stat st;
    struct vt_mode vtm;
    if (ps2sys::fstat(fd, &st) < 0) return false;
    if (ps2sys::ioctl(fd, VT_GETMODE, &vtm) < 0) return false;
    unsigned dev = static_cast<unsigned>(st.st_rdev) & 0xffff;
    unsigned maj = dev >> 8, min = dev & 0xff;
    if (maj != 4 || min < 1) return false;
    *minor = static_cast<int>(min);
    return true;
}

int check_owner(int vc) {
    uid_t uid = ps2sys::getuid();
    if (uid == 0) return 1;
    char name[tty_name_size];
    tty_name(name, vc);
    struct stat st;
    if (ps2sys::stat(name, &st) == 0 && st.st_uid == uid) return 1;
    std::printf("You must be the owner of the current console to use ps2gs_vc.\n");
    return 0;
}

void __gs_atexit() {
    if (ps2sys::getpid() == my_pid) ps2_gs_vc_textmode();
}

void initialize() {
    if (initialized) return;
    __ps2_gs_vc_open_devconsole();
    if (__ps2_gs_vc_tty_fd < 0) std::exit(1);
    if (my_pid == 0) my_pid = ps2sys::getpid();
    std::atexit(__gs_atexit);
    initialized = 1;
}

void uninstall_handlers();

void signal_handler(int v) {
    // Text mode reinstates the saved actions. A signal caught between installing the
    // handlers and entering graphics mode finds text mode still on: reinstate them here,
    // or the raise below would come straight back to this handler, for ever.
    if (ps2_gs_vc_textmode() < 0) uninstall_handlers();
    std::printf("ps2gs_vc: Signal %d: %s received%s.\n", v, strsignal(v),
                v == SIGINT ? " (ctrl-c pressed)" : "");
    // The signal ends the process without stdio's exit flush; the report must not stay
    // behind in the buffer when stdout is not a terminal.
    std::fflush(stdout);
    for (int i = 0; i < nsig2catch; ++i) {
        if (sig2catch[i] == v) {
            // Blocked while this handler runs: it takes effect under the reinstated action
            // as soon as the handler returns.
            std::raise(v);
            return;
        }
    }
    std::printf("ps2gs_vc: Aieeee! Illegal call to signal_handler, raising segfault.\n");
    std::raise(SIGSEGV);
}

void install_handlers() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = signal_handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    for (int i = 0; i < nsig2catch; ++i)
        sigaction(sig2catch[i], &sa, &old_signal_handler[i]);
}

void uninstall_handlers() {
    for (int i = 0; i < nsig2catch; ++i)
        sigaction(sig2catch[i], &old_signal_handler[i], nullptr);
}

void __ps2_gs_vc_releasevt_signal(int n);
void __ps2_gs_vc_acquirevt_signal(int n);

// Mode 0 arms the release request, any other the acquisition request.
void __ps2_gs_vc_setvtsignal(int mode) {
    struct vt_mode vtm = __ps2_gs_vc_oldvtmode;
    vtm.mode = VT_PROCESS;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    if (mode == 0) {
        sa.sa_handler = __ps2_gs_vc_releasevt_signal;
        vtm.relsig = static_cast<short>(__ps2_gs_vc_signum);
        vtm.acqsig = 0;
    } else {
        sa.sa_handler = __ps2_gs_vc_acquirevt_signal;
        vtm.relsig = 0;
        vtm.acqsig = static_cast<short>(__ps2_gs_vc_signum);
    }
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(__ps2_gs_vc_signum, &sa, nullptr);
    ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_SETMODE, &vtm);
}

// Run as the signal's handler, the release step has the signal blocked: an acquisition
// request that came while it waited for the console is pending, and would be taken for a
// release once the release is armed again. It runs its own step now instead.
void take_pending_acquisition() {
    sigset_t pending;
    if (sigpending(&pending) < 0 || !sigismember(&pending, __ps2_gs_vc_signum)) return;
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, __ps2_gs_vc_signum);
    sigprocmask(SIG_UNBLOCK, &set, &old);
    sigprocmask(SIG_SETMASK, &old, nullptr);
}

void __ps2_gs_vc_releasevt_signal(int) {
    if (lock_count > 0 && !acquisition_waiting) {
        // The kernel holds the switch until the frame's unlock answers.
        release_flag = 1;
        return;
    }
    std::printf("Release request.\n");
    int forbidden = forbidvtrelease;
    forbidvtacquire = 1;
    if (forbidden) {
        forbidvtacquire = 0;
        ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_RELDISP, 0);
        return;
    }
    int result = 0;
    if (int (*relfunc)(void) = __ps2_gs_vc_go_to_background) {
        result = relfunc();
        if (result < 0) {
            ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_RELDISP, 0);
            return;
        }
    }
    ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_RELDISP, 1);
    std::printf("Finished release.\n");
    forbidvtacquire = 0;
    acquisition_succeeded = 0;
    std::printf("Suspended.\n");
    __ps2_gs_vc_setvtsignal(1);
    if (result == 0) {
        __ps2_gs_vc_waitvtactive();
        take_pending_acquisition();
        if (!acquisition_succeeded) __ps2_gs_vc_acquirevt_signal(__ps2_gs_vc_signum);
    }
    std::printf("Waked.\n");
}

void __ps2_gs_vc_acquirevt_signal(int) {
    std::printf("Acquisition request.\n");
    int forbidden = forbidvtacquire;
    forbidvtrelease = 1;
    if (forbidden) {
        forbidvtrelease = 0;
        return;
    }
    __ps2_gs_vc_setvtsignal(0);
    forbidvtrelease = 0;
    int (*acqfunc)(void) = __ps2_gs_vc_come_from_background;
    if (acqfunc && acqfunc() != 0) {
        std::printf("Failed acquisition. Wait.\n");
        acquisition_succeeded = 0;
        // Blocked while its own handler runs; a later request must still get through.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, __ps2_gs_vc_signum);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        int outer = acquisition_waiting;
        acquisition_waiting = 1;
        while (!acquisition_succeeded)
            ps2sys::pause();
        acquisition_waiting = outer;
        std::printf("Succeeded acquisition.\n");
    }
    acquisition_succeeded = 1;
    ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_RELDISP, VT_ACKACQ);
    std::printf("Finished acquisition.\n");
}

} // namespace

extern "C" {

void __ps2_gs_vc_open_devconsole(void) {
    if (__ps2_gs_vc_tty_fd >= 0) return;

    // Fill gaps in 0-2 so that the descriptors opened below cannot land there.
    for (int fd = 0; fd <= 2; ++fd)
        if (ps2sys::fcntl(fd, F_GETFD) < 0)
            ps2sys::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);

    for (int fd = 0; fd <= 2; ++fd) {
        int minor;
        if (is_console(fd, &minor)) {
            __ps2_gs_vc_tty_fd = fd;
            gslib_vc = minor;
            return;
        }
    }

    __ps2_gs_vc_tty_fd = ps2sys::open("/dev/console", O_RDWR);
    if (__ps2_gs_vc_tty_fd < 0) {
        std::printf("ps2gs_vc: can't open /dev/console \n");
        std::exit(1);
    }

    do {
        int vc = -1;
        if (ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_OPENQRY, &vc) < 0) break;
        gslib_vc = vc;
        if (vc <= 0) break;

        char name[tty_name_size];
        tty_name(name, vc);
        ps2sys::close(__ps2_gs_vc_tty_fd);
        // As leader of a new session the process takes the console it opens next as its
        // controlling terminal.
        ps2sys::setpgid(0, ps2sys::getppid());
        ps2sys::setsid();
        __ps2_gs_vc_tty_fd = ps2sys::open(name, O_RDWR);
        if (__ps2_gs_vc_tty_fd < 0) break;

        struct vt_stat vts;
        if (ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_GETSTATE, &vts) < 0) break;
        if (!check_owner(vts.v_active)) break;

        std::printf("[ps2gs_vc: allocated virtual console #%d]\n", vc);
        std::fflush(stdin);
        std::fflush(stdout);
        std::fflush(stderr);
        ps2sys::close(0);
        ps2sys::close(1);
        ps2sys::close(2);
        ps2sys::dup(__ps2_gs_vc_tty_fd);
        ps2sys::dup(__ps2_gs_vc_tty_fd);
        ps2sys::dup(__ps2_gs_vc_tty_fd);

        static const char home_and_clear[6] = {'\033', '[', 'H', '\033', '[', 'J'};
        std::fwrite(home_and_clear, 1, sizeof home_and_clear, stderr);
        std::fflush(stderr);

        if (vc != vts.v_active) {
            startup_vc = vts.v_active;
            ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_ACTIVATE, vc);
            __ps2_gs_vc_waitvtactive();
        }
        return;
    } while (false);

    if (__ps2_gs_vc_tty_fd > 2) ps2sys::close(__ps2_gs_vc_tty_fd);
    __ps2_gs_vc_tty_fd = -1;
    std::printf("Not running in a graphics capable console,\nand unable to find one.\n");
}

void __ps2_gs_vc_waitvtactive(void) {
    if (__ps2_gs_vc_tty_fd < 0) return;
    while (ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_WAITACTIVE, int(gslib_vc)) < 0) {
        if (errno != EAGAIN && errno != EINTR) {
            std::perror("ioctl(VT_WAITACTIVE)");
            std::exit(1);
        }
        ps2sys::usleep(waitactive_retry_us);
    }
}

int ps2_gs_vc_graphicsmode(void) {
    if (__ps2_gs_vc_ps2gs_fd < 0 || current_mode == 1) return -1;
    initialize();
    __ps2_gs_vc_waitvtactive();
    ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_GETMODE, &__ps2_gs_vc_oldvtmode);
    ps2sys::ioctl(__ps2_gs_vc_tty_fd, KDSETMODE, KD_GRAPHICS);
    ps2sys::ioctl(__ps2_gs_vc_ps2gs_fd, PS2IOC_GSCREENINFO, &__ps2_gs_vc_screeninfo);
    if (use_vt_process) __ps2_gs_vc_setvtsignal(0);
    install_handlers();
    current_mode = 1;
    return 0;
}

int ps2_gs_vc_textmode(void) {
    if (__ps2_gs_vc_ps2gs_fd < 0 || __ps2_gs_vc_tty_fd < 0 || current_mode == 0) return -1;
    ps2sys::ioctl(__ps2_gs_vc_ps2gs_fd, PS2IOC_SSCREENINFO, &__ps2_gs_vc_screeninfo);
    ps2sys::ioctl(__ps2_gs_vc_tty_fd, KDSETMODE, KD_TEXT);
    ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_SETMODE, &__ps2_gs_vc_oldvtmode);
    // -1 when the program started on its own console: refused, the front console stays.
    ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_ACTIVATE, int(startup_vc));
    uninstall_handlers();
    current_mode = 0;
    return 0;
}

void ps2_gs_vc_lock(void) {
    lock_count = lock_count + 1;
    __ps2_gs_vc_waitvtactive();
}

void ps2_gs_vc_unlock(void) {
    lock_count = lock_count - 1;
    if (lock_count > 0) return;
    lock_count = 0;
    if (release_flag) {
        release_flag = 0;
        __ps2_gs_vc_releasevt_signal(__ps2_gs_vc_signum);
    }
}

int ps2_gs_vc_enablevcswitch(int (*acqfunc)(void), int (*relfunc)(void)) {
    if (__ps2_gs_vc_ps2gs_fd < 0 || __ps2_gs_vc_tty_fd < 0) return -1;
    __ps2_gs_vc_come_from_background = acqfunc;
    __ps2_gs_vc_go_to_background = relfunc;
    if (current_mode == 1 && use_vt_process == 0) __ps2_gs_vc_setvtsignal(0);
    use_vt_process = 1;
    return 0;
}

int ps2_gs_vc_disablevcswitch(void) {
    if (__ps2_gs_vc_ps2gs_fd < 0 || __ps2_gs_vc_tty_fd < 0) return -1;
    ps2sys::ioctl(__ps2_gs_vc_tty_fd, VT_SETMODE, &__ps2_gs_vc_oldvtmode);
    use_vt_process = 0;
    __ps2_gs_vc_come_from_background = nullptr;
    __ps2_gs_vc_go_to_background = nullptr;
    return 0;
}

void __ps2_gs_vc_reset_for_test(void) {
    if (current_mode) uninstall_handlers();
    __ps2_gs_vc_tty_fd = -1;
    __ps2_gs_vc_signum = SIGUSR1;
    __ps2_gs_vc_go_to_background = nullptr;
    __ps2_gs_vc_come_from_background = nullptr;
    __ps2_gs_vc_oldvtmode = {};
    __ps2_gs_vc_screeninfo = {};
    gslib_vc = -1;
    startup_vc = -1;
    current_mode = 0;
    my_pid = 0;
    use_vt_process = 0;
    initialized = 0;
    forbidvtrelease = 0;
    forbidvtacquire = 0;
    lock_count = 0;
    release_flag = 0;
    acquisition_succeeded = 0;
    acquisition_waiting = 0;
}

} // extern "C"
