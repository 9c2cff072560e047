/* Preloaded into the program by bench_run.sh (WAITS=1): times what the main
 * thread of every process spends inside blocking MPI calls, in buckets of
 * 0.05 s of wall time since MPI_Init, and writes the non-empty buckets
 * ("seconds since start, seconds in MPI") into mpi_waits_<rank> at
 * MPI_Finalize, so that the waits of the time loop can be told from those of
 * the set-up. The relay thread of process 0 is not counted. */
#define _GNU_SOURCE
#include <mpi.h>
#include <pthread.h>
#include <stdio.h>

#define BUCKET 0.05
#define BUCKETS 2000000 /* a little over 27 hours */

static double start_time = 0;
static double waits[BUCKETS];
static pthread_t main_thread;
static int started = 0;

static void begin(void) {
  main_thread = pthread_self();
  start_time = PMPI_Wtime();
  started = 1;
}

static int counted(void) { return started && pthread_equal(pthread_self(), main_thread); }

static void add(double from, double to) {
  long b = (long)((from - start_time) / BUCKET);
  if (b >= 0 && b < BUCKETS) waits[b] += to - from;
}

#define TIMED(call)                       \
  do {                                    \
    if (!counted()) return call;          \
    const double from_ = PMPI_Wtime();    \
    const int result_ = call;             \
    add(from_, PMPI_Wtime());             \
    return result_;                       \
  } while (0)

int MPI_Init(int* argc, char*** argv) {
  const int r = PMPI_Init(argc, argv);
  begin();
  return r;
}
int MPI_Init_thread(int* argc, char*** argv, int required, int* provided) {
  const int r = PMPI_Init_thread(argc, argv, required, provided);
  begin();
  return r;
}
int MPI_Finalize(void) {
  int rank = 0;
  PMPI_Comm_rank(MPI_COMM_WORLD, &rank);
  char name[64];
  snprintf(name, sizeof name, "mpi_waits_%d", rank);
  FILE* f = fopen(name, "w");
  if (f != NULL) {
    for (long b = 0; b < BUCKETS; ++b)
      if (waits[b] > 0) fprintf(f, "%.2f %.9f\n", (double)b * BUCKET, waits[b]);
    fprintf(f, "end %.6f\n", PMPI_Wtime() - start_time);
    fclose(f);
  }
  return PMPI_Finalize();
}

int MPI_Reduce(const void* s, void* r, int n, MPI_Datatype t, MPI_Op o, int root, MPI_Comm c) {
  TIMED(PMPI_Reduce(s, r, n, t, o, root, c));
}
int MPI_Allreduce(const void* s, void* r, int n, MPI_Datatype t, MPI_Op o, MPI_Comm c) {
  TIMED(PMPI_Allreduce(s, r, n, t, o, c));
}
int MPI_Bcast(void* b, int n, MPI_Datatype t, int root, MPI_Comm c) {
  TIMED(PMPI_Bcast(b, n, t, root, c));
}
int MPI_Barrier(MPI_Comm c) { TIMED(PMPI_Barrier(c)); }
int MPI_Gather(const void* s, int sn, MPI_Datatype st, void* r, int rn, MPI_Datatype rt, int root,
               MPI_Comm c) {
  TIMED(PMPI_Gather(s, sn, st, r, rn, rt, root, c));
}
int MPI_Gatherv(const void* s, int sn, MPI_Datatype st, void* r, const int* rn, const int* d,
                MPI_Datatype rt, int root, MPI_Comm c) {
  TIMED(PMPI_Gatherv(s, sn, st, r, rn, d, rt, root, c));
}
int MPI_Scatterv(const void* s, const int* sn, const int* d, MPI_Datatype st, void* r, int rn,
                 MPI_Datatype rt, int root, MPI_Comm c) {
  TIMED(PMPI_Scatterv(s, sn, d, st, r, rn, rt, root, c));
}
int MPI_Allgather(const void* s, int sn, MPI_Datatype st, void* r, int rn, MPI_Datatype rt,
                  MPI_Comm c) {
  TIMED(PMPI_Allgather(s, sn, st, r, rn, rt, c));
}
int MPI_Send(const void* b, int n, MPI_Datatype t, int to, int tag, MPI_Comm c) {
  TIMED(PMPI_Send(b, n, t, to, tag, c));
}
int MPI_Recv(void* b, int n, MPI_Datatype t, int from, int tag, MPI_Comm c, MPI_Status* s) {
  TIMED(PMPI_Recv(b, n, t, from, tag, c, s));
}
int MPI_Probe(int from, int tag, MPI_Comm c, MPI_Status* s) { TIMED(PMPI_Probe(from, tag, c, s)); }
int MPI_Sendrecv(const void* sb, int sn, MPI_Datatype st, int to, int stag, void* rb, int rn,
                 MPI_Datatype rt, int from, int rtag, MPI_Comm c, MPI_Status* s) {
  TIMED(PMPI_Sendrecv(sb, sn, st, to, stag, rb, rn, rt, from, rtag, c, s));
}
int MPI_Wait(MPI_Request* q, MPI_Status* s) { TIMED(PMPI_Wait(q, s)); }
int MPI_Waitall(int n, MPI_Request* q, MPI_Status* s) { TIMED(PMPI_Waitall(n, q, s)); }
