// Outputs whose rows wait in a buffer until it is full or the run ends
// (statistics files, the routing's tables). A failure in the time loop must
// not drop what earlier steps computed: at the end of every completed step
// each output marks what it holds, and after a failure it forgets the rows
// of the failing step (some outputs form theirs before others fail) and
// writes the rest. The files then hold the rows of every completed step,
// whole, the same on any number of processes and threads.
#pragma once

#include <cstddef>
#include <string>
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

// Where the rows of the completed steps end in an output whose buffer is
// appended to its file whenever it is full, also in the middle of a step:
// the rows it held at the last mark, and the bytes of later rows that
// reached the file since. After a failure the output keeps rows() of its
// buffer and cuts those bytes off its file (nothing else appends to it).
class completed_rows {
 public:
  // At the end of a completed step, with the rows buffered then.
  void mark(long buffered) {
    rows_ = buffered;
    past_bytes_ = 0;
  }
  // The rows of completed steps at the front of the buffer.
  long rows() const { return rows_; }
  // While the buffered rows are formed into one block: before row `row`
  // (from 0), with the size of the block so far.
  void before_row(long row, size_t block_bytes) {
    if (row == 0) completed_bytes_ = std::string::npos;
    if (row == rows_) completed_bytes_ = block_bytes;
  }
  // The block went to the file whole and the buffer is empty: the bytes of
  // rows after the completed ones are noted.
  void appended(size_t block_bytes);
  // Cuts the noted bytes off the end of file; false (errno set) when it
  // cannot.
  bool cut_later_rows(const std::string& file);

 private:
  long rows_ = 0;
  long past_bytes_ = 0;                        // [bytes]
  size_t completed_bytes_ = std::string::npos;  // [bytes] of the block being formed
};

// An output whose owner marks and keeps its rows itself, with its own
// mark_completed_rows() and keep_completed_rows(): a module object that
// holds several files, such as its control-cell files.
template <class Owner>
class owner_rows final : public buffered_rows {
 public:
  explicit owner_rows(Owner& owner) : owner_(owner) {}
  void mark_completed_step() override { owner_.mark_completed_rows(); }
  void keep_completed_rows() override { owner_.keep_completed_rows(); }

 private:
  Owner& owner_;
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
