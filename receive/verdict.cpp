/*
 * Combines a format check, an announced size and the port's counts into one verdict. The size
 * comes first, since a mismatch rewrites the report from which the suspect flag, summary and
 * warnings are then drawn. Bytes read elsewhere are settled next, and the texts are put together
 * last.
 */
#include "receive/verdict.h"

#include "receive/texts.h"

namespace verdict
{
namespace
{

// A file announced with its size is whole when that many bytes came, whatever its format says
// of itself; the format's own check comes on top.
filecheck::Report withAnnouncedSize(filecheck::Report report, qint64 bytes, qint64 announced)
{
    // With expected at -1 the report's summary gives why instead of a declared length; unchecked
    // is cleared because it would be shown whatever the status.
    report.expected = -1;
    report.unchecked.clear();
    // Not 0 here, as judge() calls this only when the sizes differ. 1,000 bytes of 1,024 give -24:
    // "24 bytes short of the 1,024 announced".
    const qint64 off = bytes - announced;
    if (off < 0) {
        report.status = filecheck::Report::Truncated;
        report.why = QStringLiteral("%1 short of the %2 announced")
                         .arg(texts::bytes(-off), texts::grouped(announced));
    } else {
        report.status = filecheck::Report::Damaged;
        report.why = QStringLiteral("%1 more than the %2 announced")
                         .arg(texts::bytes(off), texts::grouped(announced));
    }
    return report;
}

} // namespace

Verdict judge(const Facts& facts)
{
    Verdict v;
    const bool sized = facts.announcedSize >= 0;
    v.asAnnounced = sized && facts.bytes == facts.announcedSize;
    const bool offSize = sized && !v.asAnnounced;
    v.report =
        offSize ? withAnnouncedSize(facts.report, facts.bytes, facts.announcedSize) : facts.report;
    v.hasLineErrors = facts.lineErrors && facts.lineErrors->total() > 0;
    const std::optional<LineCounts>& counted = facts.counted ? facts.counted : facts.lineErrors;
    // A figure supplied by the caller wins, even 0; otherwise the counts are asked, and without
    // counts it is 0.
    v.elsewhere = facts.elsewhere ? *facts.elsewhere
                  : counted       ? counted->takenElsewhere(facts.got)
                                  : 0;
    v.suspect = v.report.suspect() || v.hasLineErrors || v.elsewhere > 0;

    if (v.asAnnounced)
        v.summary = QStringLiteral("complete, %1 as announced; ").arg(texts::bytes(facts.bytes));
    // A check cut short still knows a file that is short of its size.
    v.summary +=
        facts.notChecked.isEmpty() || v.report.incomplete() ? v.report.summary() : facts.notChecked;
    if (v.hasLineErrors)
        v.summary += QStringLiteral("; line errors: ") + facts.lineErrors->text();
    if (v.elsewhere > 0)
        v.summary += QStringLiteral("; %1 read by another program").arg(texts::bytes(v.elsewhere));

    // The caller's explanation replaces the report's own warning, so a wrong size is not told
    // twice.
    if (offSize && !facts.sizeWarning.isEmpty())
        v.warnings << facts.sizeWarning;
    else if (v.report.suspect())
        v.warnings << v.report.warning();
    if (v.hasLineErrors)
        v.warnings << facts.lineErrors->warning();
    if (v.elsewhere > 0 && counted)
        v.warnings << counted->takenElsewhereWarning(facts.got);
    return v;
}

} // namespace verdict
