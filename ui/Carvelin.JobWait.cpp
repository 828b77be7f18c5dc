/*
 * Runs a fetch through a job submitter and serves events in a local loop until its error code
 * arrives.
 */
#include "Carvelin.JobWait.h"

#include <QEventLoop>
#include <QPointer>

#include <memory>

namespace Carvelin {

std::optional<int> WaitForJob(const TJobSubmit& Submit, std::function<int()> Fetch) {
  if (!Submit) return std::nullopt;
  auto Outcome = std::make_shared<std::optional<int>>();
  QEventLoop Waiting;
  if (!Submit(std::move(Fetch), [Outcome, Loop = QPointer<QEventLoop>(&Waiting)](int Error) {
        *Outcome = Error;
        if (Loop) Loop->quit();
      }))
    return std::nullopt;
  // Skipped when Done already ran inside Submit, because the loop would then never be quit.
  if (!*Outcome) Waiting.exec();  // a quitting program ends it without one
  return *Outcome;
}

}  // namespace Carvelin
