// The calendar of a run's station rows, told from every row of every
// station data file before the model time is read: the start and end dates,
// the month lengths and every date of the control file and its tables are
// then read in it (a start on 30 February stays with rows of twelve 30-day
// months). The rows of a run's own period may show nothing of their
// calendar, those before and after it may (meteoint_rowdates.h).
//
// Process 0 reads the files and tells the others. A section or a file that
// cannot be read tells nothing and is reported by its interpolator, which
// reads it again.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modelbase/calendar.h"
#include "modelbase/communicator.h"

class DiagStream;

// meteo_names: the names of "[meteo_names]" at 1 to n (element 0 unused);
// first, last: the run's period as "[model_time]" writes it (years
// completed). Writes one WARNING per station data file whose rows show a
// calendar of 365 or 360 days. None when the files allow no calendar in
// common (the rows of the run's period then decide, as they are read).
std::optional<calendar_kind> station_rows_calendar(DiagStream& diag, const communicator& comm,
                                                   const std::string& control_copy,
                                                   const std::vector<std::string>& meteo_names,
                                                   const model_date& first,
                                                   const model_date& last);
