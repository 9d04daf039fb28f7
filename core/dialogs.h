#pragma once
// Every message box, question and file dialog goes through this interface. The program
// implements it with Qt dialogs; tests implement it with scripted answers. Core code never
// opens a window itself.
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pelta {

class Dialogs {
public:
  virtual ~Dialogs() = default;
  virtual void inform(const std::string& text) = 0;
  virtual void warn(const std::string& text) = 0;
  virtual void error(const std::string& text) = 0;
  virtual bool askYesNo(const std::string& text) = 0;
  // A file to open (save = false) or to write; nullopt when cancelled.
  virtual std::optional<std::string> chooseFile(const std::string& title, const std::string& folder,
                                                const std::string& filter, bool save) = 0;
  virtual std::optional<std::string> chooseFolder(const std::string& title,
                                                  const std::string& folder) = 0;
  virtual std::optional<std::string> askText(const std::string& title, const std::string& prompt,
                                             const std::string& initial) = 0;
};

// For work that runs with nobody to answer (a batch, a command line, a worker thread): every
// question is answered "no", every file or text request cancelled, and information dropped.
// Warnings and errors go to `report`, which drops them unless a subclass says where they go.
class UnattendedDialogs : public Dialogs {
public:
  void inform(const std::string&) override {}
  void warn(const std::string& t) override { report(t); }
  void error(const std::string& t) override { report(t); }
  bool askYesNo(const std::string&) override { return false; }
  std::optional<std::string> chooseFile(const std::string&, const std::string&, const std::string&,
                                        bool) override {
    return std::nullopt;
  }
  std::optional<std::string> chooseFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> askText(const std::string&, const std::string&,
                                     const std::string&) override {
    return std::nullopt;
  }

protected:
  virtual void report(const std::string&) {}
};

// Unattended work whose warnings and errors are kept, in order, for a log read once the work
// is done. They may be reported from any thread.
class CollectingDialogs : public UnattendedDialogs {
public:
  std::vector<std::string> messages;

protected:
  void report(const std::string& t) override {
    std::lock_guard lock(mutex_);
    messages.push_back(t);
  }

private:
  std::mutex mutex_;
};

// Records every message and answers from queues; an empty queue answers "no" / cancel.
class ScriptedDialogs : public Dialogs {
public:
  struct Message {
    enum Kind { Inform, Warn, Error, Question } kind;
    std::string text;
  };
  std::vector<Message> messages;
  std::deque<bool> yesNoAnswers;
  std::deque<std::optional<std::string>> fileAnswers;
  std::deque<std::optional<std::string>> textAnswers;

  void inform(const std::string& t) override { messages.push_back({Message::Inform, t}); }
  void warn(const std::string& t) override { messages.push_back({Message::Warn, t}); }
  void error(const std::string& t) override { messages.push_back({Message::Error, t}); }
  bool askYesNo(const std::string& t) override {
    messages.push_back({Message::Question, t});
    return pop(yesNoAnswers).value_or(false);
  }
  std::optional<std::string> chooseFile(const std::string&, const std::string&, const std::string&,
                                        bool) override {
    return pop(fileAnswers).value_or(std::nullopt);
  }
  std::optional<std::string> chooseFolder(const std::string&, const std::string&) override {
    return pop(fileAnswers).value_or(std::nullopt);
  }
  std::optional<std::string> askText(const std::string&, const std::string&,
                                     const std::string&) override {
    return pop(textAnswers).value_or(std::nullopt);
  }
  // The text of the last message of any kind, or "" when none was shown.
  std::string last() const { return messages.empty() ? std::string() : messages.back().text; }

private:
  template <class T>
  static std::optional<T> pop(std::deque<T>& q) {
    if (q.empty()) return std::nullopt;
    T v = std::move(q.front());
    q.pop_front();
    return v;
  }
};

}  // namespace pelta
