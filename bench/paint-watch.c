/* Starts a program and times, from outside and the same way for any program,
 * how long it takes from exec to its window's header painted for good:
 *   paint-watch [-s SETTLE_MS] [-t TIMEOUT_MS] [-H STRIP_PX] -- PROGRAM [ARG...]
 * It listens on the root window for the map of a toplevel whose _NET_WM_PID is
 * the child's, then reads the top STRIP_PX rows of that window from the X
 * server every few milliseconds. The header counts as painted at the first
 * read of the content it still shows SETTLE_MS later, provided that content is
 * not one flat colour (a blank or loading surface). Prints on stdout:
 *   pid N / mapped SECONDS / painted SECONDS SAMPLES CHANGES
 * then waits for the program to end and exits with its status.
 * Not part of the product; bench/speed.sh builds it. */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_s(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int ignore_x_errors(Display *display, XErrorEvent *event) {
  (void)display;
  (void)event;
  return 0;
}

static long window_pid(Display *display, Window window) {
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  Atom type;
  int format;
  unsigned long count, after;
  unsigned char *data = NULL;
  long pid = -1;
  if (XGetWindowProperty(display, window, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) == Success &&
      data && count == 1 && format == 32)
    pid = (long)*(unsigned long *)data;
  if (data) XFree(data);
  return pid;
}

/* FNV-1a over the strip's pixels; `flat` tells whether every pixel is alike. */
static uint64_t strip_hash(XImage *image, int *flat) {
  uint64_t hash = 1469598103934665603ULL;
  unsigned long first = XGetPixel(image, 0, 0);
  *flat = 1;
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      if (pixel != first) *flat = 0;
      for (int i = 0; i < 4; ++i) {
        hash ^= (pixel >> (8 * i)) & 0xff;
        hash *= 1099511628211ULL;
      }
    }
  hash ^= (uint64_t)image->width << 32 | (uint64_t)image->height;
  return hash;
}

static int child_gone(pid_t child, int *status) { return waitpid(child, status, WNOHANG) == child; }

int main(int argc, char **argv) {
  int settle_ms = 2000, timeout_ms = 60000, strip = 44, option;
  while ((option = getopt(argc, argv, "+s:t:H:")) != -1) {
    if (option == 's') settle_ms = atoi(optarg);
    else if (option == 't') timeout_ms = atoi(optarg);
    else if (option == 'H') strip = atoi(optarg);
    else return 2;
  }
  if (optind >= argc) {
    fprintf(stderr, "usage: paint-watch [-s SETTLE_MS] [-t TIMEOUT_MS] [-H STRIP_PX] -- PROGRAM [ARG...]\n");
    return 2;
  }
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "paint-watch: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_x_errors);
  Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  double start = now_s();
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execvp(argv[optind], argv + optind);
    fprintf(stderr, "paint-watch: cannot start %s: %s\n", argv[optind], strerror(errno));
    _exit(127);
  }
  printf("pid %d\n", (int)child);
  fflush(stdout);

  int status = 0;
  Window window = 0;
  while (!window) {
    if (now_s() - start > timeout_ms / 1000.0 || child_gone(child, &status)) {
      printf("timeout no window\n");
      fflush(stdout);
      goto wait_child;
    }
    struct pollfd fd = {ConnectionNumber(display), POLLIN, 0};
    if (!XPending(display)) poll(&fd, 1, 20);
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == MapNotify && window_pid(display, event.xmap.window) == child) window = event.xmap.window;
    }
  }
  printf("mapped %.4f\n", now_s() - start);
  fflush(stdout);

  uint64_t final_hash = 0;
  double final_since = 0, last_change = now_s();
  int samples = 0, changes = 0, have = 0, flat = 1;
  for (;;) {
    double t = now_s();
    if (t - start > timeout_ms / 1000.0 || child_gone(child, &status)) {
      printf("timeout not painted\n");
      fflush(stdout);
      goto wait_child;
    }
    XWindowAttributes attributes;
    XImage *image = NULL;
    if (XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable &&
        attributes.width > 0 && attributes.height > 0) {
      int rows = attributes.height < strip ? attributes.height : strip;
      image = XGetImage(display, window, 0, 0, (unsigned)attributes.width, (unsigned)rows, AllPlanes, ZPixmap);
    }
    if (image) {
      int image_flat;
      uint64_t hash = strip_hash(image, &image_flat);
      XDestroyImage(image);
      ++samples;
      if (!have || hash != final_hash) {
        have = 1;
        final_hash = hash;
        final_since = t;
        last_change = t;
        flat = image_flat;
        ++changes;
      }
    }
    if (have && !flat && now_s() - last_change >= settle_ms / 1000.0) break;
    usleep(4000);
  }
  printf("painted %.4f %d %d\n", final_since - start, samples, changes);
  fflush(stdout);

wait_child:
  XCloseDisplay(display);
  if (!child_gone(child, &status) && waitpid(child, &status, 0) < 0) return 2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
