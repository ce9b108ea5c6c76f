#include "compiler/core/options/warnings.h"

#include "compiler/core/diagnostics/diagnostics.h"
#include "compiler/core/options/options.h"
#include "compiler/core/options/switches.h"
#include "platform/text.h"

namespace qz {
namespace {

// The ids from 8000 on, ten to a row. A '-' marks a warning that is off by default.
constexpr std::string_view warning_ids = "-amb -amp  asc -asm  aus -bbf  bei  big  ccc -cln "
                                         " com  cpt  csu -def  dig  dpu  dsz  dup  eas  eff "
                                         " ext  hch  hid  ias  ibc  ill  inl  inl  lin  lvc "
                                         " lvc  lvc  lvc  mpc  mpd  msg -nak  ncf  nci  ncl "
                                         " nfd  ngu  nin  nma  nmu -nod  nop  nsf  nst  ntd "
                                         " nto  nvf  obi  obs  ofp  osh  ovf  par  pch  pck "
                                         " pia -pin  pow  pre  pro  pro  rch  ret  rng  rpt "
                                         " rvl -sig  spa -stu -stv  sus  tai  tes  thr -ucp "
                                         "-use  voi  zdi  npp -prc  ifr ";
constexpr size_t id_width = 5;
static_assert(warning_ids.size() == warning_count * id_width);

constexpr WarningTable default_warnings = [] {
    WarningTable table{};
    for (int i = 0; i < warning_count; ++i) {
        std::string_view id = warning_ids.substr(i * id_width);
        table.entries[i] = {{id[1], id[2], id[3]}, {'8', '0', char('0' + i / 10), char('0' + i % 10)}, id[0] != '-'};
    }
    return table;
}();

bool is_named_by(const WarningEntry& entry, std::string_view name)
{
    return name.empty() || name.starts_with(std::string_view(entry.id, sizeof entry.id)) ||
           name.starts_with(std::string_view(entry.number, sizeof entry.number));
}

} // namespace

constinit WarningTable WARNINGS = default_warnings;
WarningStates warning_states;

void restore_default_warnings()
{
    WARNINGS = default_warnings;
}

void reset_current_warnings()
{
    for (int i = 0; i < warning_count; ++i)
        warning_states[i] = WARNINGS.entries[i].on || CONFIG.warnings_mode == WarningsMode::all;
}

void publish_current_warnings()
{
    for (int i = 0; i < warning_count; ++i)
        WARNINGS.entries[i].on = warning_states[i];
}

bool set_warning_option(std::string_view text)
{
    bool restore = text.starts_with('.'), off = text.starts_with('-');
    if (restore && compile_phase == CompilePhase::no_source)
        return false;
    if (restore || off || text.starts_with('+'))
        text.remove_prefix(1);
    for (int i = 0; i < warning_count; ++i)
        if (is_named_by(WARNINGS.entries[i], text))
            warning_states[i] = restore ? WARNINGS.entries[i].on : !off;
    return true;
}

} // namespace qz
