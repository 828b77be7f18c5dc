// One translation context for every user text of the summary/ folder: the
// French texts are the source strings, so lupdate lists them all under
// "Carvelin_summary".
#pragma once

#include <QCoreApplication>

namespace Carvelin {

struct SummaryTr {
  Q_DECLARE_TR_FUNCTIONS(Carvelin_summary)
};

}  // namespace Carvelin
