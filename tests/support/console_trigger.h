// A console for a stream under test that acts at a known point of the
// program: the text passes on to the real console, and the first time it
// holds a mark, an action runs on the writing thread before the writer goes
// on (a test so changes the world exactly between two steps of the program,
// instead of after a guessed delay).
#pragma once

#include <functional>
#include <ios>
#include <streambuf>
#include <string>
#include <utility>

class console_trigger : public std::streambuf {
 public:
  // Takes the place of stream's buffer until the trigger goes.
  console_trigger(std::ios& stream, std::string mark, std::function<void()> act)
      : stream_(stream), to_(stream.rdbuf()), mark_(std::move(mark)), act_(std::move(act)) {
    stream_.rdbuf(this);
  }
  ~console_trigger() override { stream_.rdbuf(to_); }
  console_trigger(const console_trigger&) = delete;
  console_trigger& operator=(const console_trigger&) = delete;

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    const std::streamsize written = to_->sputn(text, count);
    if (!done_) {
      seen_.append(text, static_cast<size_t>(count));
      if (seen_.find(mark_) != std::string::npos) {
        done_ = true;
        act_();
      }
    }
    return written;
  }
  int sync() override { return to_->pubsync(); }

 private:
  std::ios& stream_;
  std::streambuf* to_;
  std::string mark_;
  std::function<void()> act_;
  std::string seen_;
  bool done_ = false;
};
