/*
 * Keeps each buffered output and its list pointing at each other, so joining, leaving or
 * destroying either side clears the link on the other. After a failure the list asks every output
 * to keep its completed rows, and completed_rows counts the bytes of later rows that a full buffer
 * had already appended, so those bytes can be cut off the file.
 */
#include "modelbase/kept_rows.h"

#include <algorithm>

#include "modelbase/outputfile.h"

void buffered_rows::list_in(buffered_rows_list& list) {
  // Leaving first means an output is never held by two lists, or twice by one.
  unlist();
  listed_in_ = &list;
  list.outputs_.push_back(this);
}

void buffered_rows::unlist() {
  if (listed_in_ != nullptr) std::erase(listed_in_->outputs_, this);
  listed_in_ = nullptr;
}

buffered_rows_list::~buffered_rows_list() {
  for (buffered_rows* output : outputs_) output->listed_in_ = nullptr;
}

void buffered_rows_list::mark_completed_step() {
  for (buffered_rows* output : outputs_) output->mark_completed_step();
}

int buffered_rows_list::keep_completed_rows() {
  int first_failure = 0;
  // Walked on a copy: nothing that a write does may change the walk.
  const std::vector<buffered_rows*> outputs = outputs_;
  for (buffered_rows* output : outputs) {
    try {
      output->keep_completed_rows();
    } catch (int code) {
      // A thrown 0 becomes 1, so a failed output is never reported as all written.
      if (first_failure == 0) first_failure = code != 0 ? code : 1;
    }
  }
  return first_failure;
}

void completed_rows::appended(size_t block_bytes) {
  // Example: for a 1000-byte block whose completed rows end at byte 600, 400 bytes are noted. If
  // the mark row was never reached, completed_bytes_ is still npos, min gives the whole block, and
  // nothing is added.
  past_bytes_ += static_cast<long>(block_bytes - std::min(completed_bytes_, block_bytes));
  completed_bytes_ = std::string::npos;
  rows_ = 0;
}

bool completed_rows::cut_later_rows(const std::string& file) {
  // With no later bytes noted, the file already ends with the completed rows.
  if (past_bytes_ <= 0) return true;
  if (!cut_file_end(file, past_bytes_)) return false;
  past_bytes_ = 0;
  return true;
}
