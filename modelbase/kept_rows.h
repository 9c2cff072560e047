// Outputs whose rows wait in a buffer until it is full or the run ends
// (statistics files, the routing's tables). A failure in the time loop must
// not drop what earlier steps computed: at the end of every completed step
// each output marks what it holds, and after a failure it forgets the rows
// of the failing step (some outputs form theirs before others fail) and
// writes the rest. The files then hold the rows of every completed step,
// whole, the same on any number of processes and threads.
#pragma once

#include <vector>

class buffered_rows_list;

class buffered_rows {
 public:
  buffered_rows() = default;
  virtual ~buffered_rows() { unlist(); }
  buffered_rows(const buffered_rows&) = delete;
  buffered_rows& operator=(const buffered_rows&) = delete;

  // Every row buffered so far belongs to a completed step.
  virtual void mark_completed_step() = 0;
  // After a failure: drops the rows formed since the last mark (also from
  // the file, where a full buffer wrote them already) and writes the
  // others. Throws the output's own write errors.
  virtual void keep_completed_rows() = 0;

  // Joins list (leaving the one it was in); unlist leaves it. An output
  // leaves its list when it goes, and a list that goes first lets its
  // outputs know.
  void list_in(buffered_rows_list& list);
  void unlist();

 private:
  friend class buffered_rows_list;
  buffered_rows_list* listed_in_ = nullptr;
};

// The buffered outputs of a run, in the order they joined it.
class buffered_rows_list {
 public:
  buffered_rows_list() = default;
  ~buffered_rows_list();
  // The outputs stay with the list they joined: a copy (of a registry,
  // for its records) starts empty.
  buffered_rows_list(const buffered_rows_list&) {}
  buffered_rows_list& operator=(const buffered_rows_list&) = delete;

  void mark_completed_step();
  // keep_completed_rows of every output, each also when one before it
  // failed; the code of the first failure, 0 when all were written.
  int keep_completed_rows();

 private:
  friend class buffered_rows;
  std::vector<buffered_rows*> outputs_;
};
