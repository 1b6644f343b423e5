/* A small UDP peer for the link benchmarks (bench/event_bench.py):
 *
 *   udp_peer echo PORT
 *       the floor: answers every datagram with the same bytes, as fast as the
 *       kernel allows (a minimal echo server).
 *   udp_peer rtt PORT LOCALPORT COUNT TEMPLATE
 *       sends COUNT datagrams one after the other to 127.0.0.1:PORT from
 *       LOCALPORT and waits for each answer (2 s at most) before the next.
 *       TEMPLATE is the payload with "%d" for the sequence number; an answer
 *       counts when it ends with that number or holds it as a word. Prints one line:
 *       "rtt n=... lost=... p50_us=... p90_us=... p99_us=... max_us=... mean_us=..."
 *   udp_peer rtt PORT LOCALPORT COUNT TEMPLATE MAXGAP_US
 *       the same with random arrival: before each message it waits a random
 *       time (uniform in 0 .. MAXGAP_US, fixed seed), so messages come at
 *       any moment of a receiver's cycle.
 *   udp_peer relay PORT
 *       the floor of a rule: reads "... N" commands, keeps the last N, and
 *       when N changed answers "seen N" (a minimal C relay with the rule
 *       "when the value changes, send it back").
 *   udp_peer blast PORT RATE COUNT TEMPLATE
 *       sends COUNT datagrams to 127.0.0.1:PORT at RATE per second (paced on
 *       the monotonic clock, without waiting for answers). Prints
 *       "blast sent=... seconds=...". RATE 0: as fast as the kernel takes them.
 *   udp_peer sink PORT IDLE_MS MAX_SECONDS
 *       the receiving end of the sender benchmarks (bench/link_burst.py):
 *       counts datagrams on 127.0.0.1:PORT (receive buffer as large as the
 *       system allows) until IDLE_MS pass without one after the first, or
 *       MAX_SECONDS after the first. Prints "ready" once bound, then
 *       "sink n=... first_ns=... last_ns=... span_us=..." (CLOCK_MONOTONIC).
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static long long NowNs(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (long long)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static int Socket(int port) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    perror("socket");
    exit(2);
  }
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((unsigned short)port);
  if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("bind");
    exit(2);
  }
  return fd;
}

static struct sockaddr_in Dest(int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons((unsigned short)port);
  return a;
}

static int CmpLL(const void* x, const void* y) {
  long long a = *(const long long*)x, b = *(const long long*)y;
  return a < b ? -1 : a > b;
}

static int Echo(int port) __attribute__((noreturn));
static int Echo(int port) {
  int fd = Socket(port);
  char buf[65536];
  for (;;) {
    struct sockaddr_in from;
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, (struct sockaddr*)&from, &len);
    if (n < 0) continue;
    sendto(fd, buf, (size_t)n, 0, (struct sockaddr*)&from, len);
  }
}

/* True when the answer's text ends with the decimal number `seq`, or holds
 * it as a word (" N ": a DIMOP copy line carries the values inside). */
static int EndsWithSeq(const char* buf, ssize_t n, int seq) {
  char want[32];
  int w = snprintf(want, sizeof want, " %d ", seq);
  if (memmem(buf, (size_t)n, want, (size_t)w)) return 1;
  w = snprintf(want, sizeof want, "%d", seq);
  while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ')) --n;
  if (n < w || memcmp(buf + n - w, want, (size_t)w) != 0) return 0;
  return n == w || buf[n - w - 1] < '0' || buf[n - w - 1] > '9';
}

static int Relay(int port) __attribute__((noreturn));
static int Relay(int port) {
  int fd = Socket(port);
  char buf[65536], out[64];
  long long last = -1;
  for (;;) {
    struct sockaddr_in from;
    socklen_t len = sizeof from;
    ssize_t n = recvfrom(fd, buf, sizeof buf - 1, 0, (struct sockaddr*)&from, &len);
    if (n <= 0) continue;
    buf[n] = 0;
    const char* sp = strrchr(buf, ' ');
    long long v = atoll(sp ? sp + 1 : buf);
    if (v == last) continue;
    last = v;
    int w = snprintf(out, sizeof out, "seen %lld", v);
    sendto(fd, out, (size_t)w, 0, (struct sockaddr*)&from, len);
  }
}

static int Rtt(int port, int localPort, int count, const char* tmpl, long long maxGapUs) {
  int fd = Socket(localPort);
  struct sockaddr_in to = Dest(port);
  long long* rtt = calloc((size_t)count, sizeof *rtt);
  int got = 0, lost = 0;
  char msg[512], buf[65536];
  srand(26);
  for (int i = 0; i < count; ++i) {
    if (maxGapUs > 0) {
      long long gap = (long long)((double)rand() / ((double)RAND_MAX + 1.0) * (double)maxGapUs);
      struct timespec ts = {(time_t)(gap / 1000000), (long)(gap % 1000000) * 1000};
      nanosleep(&ts, NULL);
    }
    int len = snprintf(msg, sizeof msg, tmpl, i);
    long long t0 = NowNs();
    sendto(fd, msg, (size_t)len, 0, (struct sockaddr*)&to, sizeof to);
    int ok = 0;
    for (;;) {
      long long left = 2000 - (NowNs() - t0) / 1000000;
      if (left <= 0) break;
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, (int)left) <= 0) continue;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n > 0 && EndsWithSeq(buf, n, i)) {
        ok = 1;
        break;
      }
    }
    if (ok) {
      rtt[got++] = (NowNs() - t0) / 1000;
    } else {
      ++lost;
    }
  }
  if (got == 0) {
    printf("rtt n=0 lost=%d\n", lost);
    return 1;
  }
  qsort(rtt, (size_t)got, sizeof *rtt, CmpLL);
  long long sum = 0;
  for (int i = 0; i < got; ++i) sum += rtt[i];
  printf("rtt n=%d lost=%d p50_us=%lld p90_us=%lld p99_us=%lld max_us=%lld mean_us=%lld\n", got, lost,
         rtt[got / 2], rtt[(got * 9) / 10], rtt[(got * 99) / 100], rtt[got - 1], sum / got);
  free(rtt);
  return 0;
}

static int Blast(int port, double rate, int count, const char* tmpl) {
  int fd = Socket(0);
  struct sockaddr_in to = Dest(port);
  char msg[512];
  long long t0 = NowNs();
  for (int i = 0; i < count; ++i) {
    long long due = rate > 0 ? t0 + (long long)(1e9 * i / rate) : 0;
    long long now;
    while ((now = NowNs()) < due) {
      long long wait = due - now;
      if (wait > 200000) {
        struct timespec ts = {0, wait - 100000};
        nanosleep(&ts, NULL);
      }
    }
    int len = snprintf(msg, sizeof msg, tmpl, i);
    sendto(fd, msg, (size_t)len, 0, (struct sockaddr*)&to, sizeof to);
  }
  printf("blast sent=%d seconds=%.3f\n", count, (NowNs() - t0) / 1e9);
  return 0;
}

static int Sink(int port, int idleMs, double maxSeconds) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  int big = 16 << 20;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof big) != 0)
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
  struct sockaddr_in a = Dest(port);
  if (bind(fd, (struct sockaddr*)&a, sizeof a) != 0) {
    perror("bind");
    return 2;
  }
  printf("ready\n");
  fflush(stdout);
  char buf[65536];
  long long n = 0, first = 0, last = 0;
  for (;;) {
    struct pollfd p = {fd, POLLIN, 0};
    int r = poll(&p, 1, n == 0 ? 60000 : idleMs);
    if (r <= 0) break;
    while (recv(fd, buf, sizeof buf, MSG_DONTWAIT) >= 0) {
      last = NowNs();
      if (n++ == 0) first = last;
    }
    if (n > 0 && (last - first) / 1e9 > maxSeconds) break;
  }
  printf("sink n=%lld first_ns=%lld last_ns=%lld span_us=%lld\n", n, first, last, (last - first) / 1000);
  return 0;
}

int main(int argc, char** argv) {
  if (argc >= 3 && strcmp(argv[1], "echo") == 0) return Echo(atoi(argv[2]));
  if (argc >= 3 && strcmp(argv[1], "relay") == 0) return Relay(atoi(argv[2]));
  if (argc >= 6 && strcmp(argv[1], "rtt") == 0)
    return Rtt(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), argv[5], argc >= 7 ? atoll(argv[6]) : 0);
  if (argc >= 6 && strcmp(argv[1], "blast") == 0) return Blast(atoi(argv[2]), atof(argv[3]), atoi(argv[4]), argv[5]);
  if (argc >= 5 && strcmp(argv[1], "sink") == 0) return Sink(atoi(argv[2]), atoi(argv[3]), atof(argv[4]));
  fprintf(stderr,
          "usage: udp_peer echo PORT | relay PORT | rtt PORT LOCALPORT COUNT TEMPLATE [MAXGAP_US]"
          " | blast PORT RATE COUNT TEMPLATE"
          " | sink PORT IDLE_MS MAX_SECONDS\n");
  return 2;
}
