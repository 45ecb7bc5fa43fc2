// An elliptical button that runs one command script when switched on and
// another when switched off ("Codecs\" + the script names); buttons of
// type "radiobutton" form a group through their links.
#pragma once

#include <QPointer>
#include <QWidget>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "common/shapes.h"
#include "diagram/context.h"
#include "registers/command_script.h"

class QProgressBar;
class TI2CCommand;

// A script that a widget (or the plug-in) runs: the file `file` (mapped to
// this platform) titled `caption`, read when the script is set (a file that
// cannot be read leaves it empty, logged). Runs go through the interpreter
// alone, holding the GUI thread a second at most: the command window, a
// large form, is built only when the user looks at the script, or when a
// run has not ended within its hold and goes on there, timer-driven and
// stoppable. Once built, the window runs the script, so that its ReadData
// shows the runs; until then their output is kept for it.
class TScriptWindow : private CommandScriptOutput {
 public:
  TScriptWindow();
  ~TScriptWindow() override;
  TScriptWindow(const TScriptWindow&) = delete;
  TScriptWindow& operator=(const TScriptWindow&) = delete;

  void Set(const std::string& file, const std::string& caption, void* window, TScriptTransferCallback transfer,
           TScriptGPIOCallback gpio);
  // Lines given as they are (the plug-in's script text) under `caption`,
  // stopping a run of the earlier ones. Refused (logged, false) while a line
  // of that run waits: a message box of it is open.
  bool SetLines(const ScriptLines& lines, const std::string& caption);
  // All the callbacks of a board's command window.
  void SetCallbacks(void* window, TScriptTransferCallback transfer, TI2CCommandBitsCallback bits,
                    TI2CCommandDecodeCallback decode, TI2CCommandPageCallback page, TI2CCommandLogCallback log);
  // The parent of the window when it is built (none: a window of its own).
  void SetParent(QWidget* parent) { this->parent = parent; }
  // A progress bar that stands in for the window's own while a run is held (null: none).
  void SetProgressBar(QProgressBar* bar) { progressBar = bar; }

  // The window, built now when it is not yet (null before Set).
  TI2CCommand* Window();
  bool Built() const;

  // What becomes of a run that has not ended within its hold.
  enum class Overrun {
    GoOn,  // it goes on in the window, shown with Run captioned "Stop"
    Stop,  // it is stopped (logged): for a widget that needs the script done before it goes on
  };
  // Runs the script from its first line, holding the GUI thread for at most
  // `hold` (cut to what a ScriptHoldBudget has left): a script that ends by
  // then has made all its transfers when this returns, as a synchronous run
  // would. A run of this script still going on is stopped first; one held
  // in a line of its own (a message box) is left to end, and this run is
  // refused (logged). True when the run is over.
  bool Run(Overrun overrun = Overrun::GoOn, std::chrono::milliseconds hold = CommandScript::DefaultHold());
  // A run goes on (held, or in the window).
  bool Running() const;
  // Stops a run that goes on, logging "<caption>: stopped, <why>"; one held
  // (from a message box of it) ends after that message's line.
  void Stop(const char* why);
  void Show();

  // Stops every run that goes on of the scripts of `window` (a board window that closes).
  static void StopAll(void* window, const char* why);

 private:
  // CommandScriptOutput, while there is no window.
  void AddReadData(const std::string& line) override;
  void Break(const std::string& text) override;
  void Progress(int percent) override;
  // The run is over (`last`): a failed line is shown in the window.
  void Ended(const CommandScript::TickResult& last);
  // A line of a run waits: a new run is refused, logged.
  bool Refused() const;

  bool set = false;
  bool holding = false;
  std::string path, caption;
  QWidget* parent = nullptr;
  QProgressBar* progressBar = nullptr;
  // The interpreter: the window's too, once it is built.
  CommandScript script;
  // What the runs printed before there was a window, the newest kept.
  std::deque<std::string> readData;
  QPointer<TI2CCommand> command;
};

class TScriptButton : public TGUIEllipse {
 public:
  // The scripts' directory, as the file names are given.
  static constexpr const char* kScriptDirectory = "Codecs\\";

  // `rect`: the rectangle geometry of the element; the ellipse fills its box.
  TScriptButton(QWidget* owner, const float* rect, void* window, TScriptTransferCallback transfer,
                TScriptGPIOCallback gpio, const std::string& onScript, const std::string& offScript,
                const std::string& type);
  ~TScriptButton() override;

  // Sets the state and runs its script (also when the state is unchanged);
  // with `notify` the window hears of it first (event 5).
  void SetState(bool value, bool notify);
  using TGUIEllipse::SetState;
  // The state alone, without a script (while a page loads).
  void SetButtonState(bool value) { buttonOn = value; }
  bool IsOn() const { return buttonOn; }
  bool GetButtonState() const { return buttonOn; }

  bool Click(int x, int y) override;
  void Draw(TCanvas* canvas) override;

  const std::string& GetOnScript() const { return onScriptFile; }
  const std::string& GetOffScript() const { return offScriptFile; }
  const std::string& GetType() const { return type; }
  TScriptTransferCallback GetTransfer() const { return transfer; }
  TScriptGPIOCallback GetGPIO() const { return gpio; }
  // The scripts' windows, built at this call when they are not yet.
  TI2CCommand* GetOnWindow() { return onScript.Window(); }
  TI2CCommand* GetOffWindow() { return offScript.Window(); }

 protected:
  QWidget* owner;
  void* window;
  TScriptTransferCallback transfer;
  TScriptGPIOCallback gpio;
  std::string onScriptFile, offScriptFile;
  bool buttonOn = false;
  std::string type;
  TScriptWindow onScript, offScript;
};
