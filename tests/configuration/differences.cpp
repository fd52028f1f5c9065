/*
 * Compares two configurations field by field and collects every mismatch as a line of text.
 * differences walks the sections in a fixed order and hands each pair of values to one TDiff,
 * which appends a line when they differ and keeps going. The result is therefore a full list, not
 * just the first difference, and an empty string means that no compared field differs. A field
 * added to the configuration goes unnoticed until it gets a check here.
 */
#include "differences.h"

#include "configuration/TTimeUtil.h"

#include <sstream>

namespace kovra::test {

namespace {

class TDiff {
public:
    // Both values must have the same type T, which needs == and stream output. A quantity of 7
    // read back as 5 gives "backup.quantidade: expected <7> but was <5>".
    template <typename T> void check(const std::string& what, const T& expected, const T& actual)
    {
        if (!(expected == actual)) {
            std::ostringstream line;
            line << what << ": expected <" << expected << "> but was <" << actual << ">\n";
            FText += line.str();
        }
    }
    // Comparing whole milliseconds keeps rounding noise in the doubles from counting as a
    // difference. A mismatch is printed in milliseconds too, not as a clock time.
    void checkTime(const std::string& what, double expected, double actual)
    {
        check(what, TTimeUtil::timeOfDayMs(expected), TTimeUtil::timeOfDayMs(actual));
    }
    // Covers the connection fields that an entry and its log settings have in common, so it runs
    // twice per entry. The prefix tells them apart: "banco[0].port" against "banco[0].log.port".
    void banco(const std::string& what, const IBanco& expected, const IBanco& actual)
    {
        check(what + ".hostName", expected.getHostName(), actual.getHostName());
        check(what + ".dataBase", expected.getDataBase(), actual.getDataBase());
        check(what + ".userName", expected.getUserName(), actual.getUserName());
        check(what + ".password", expected.getPassword(), actual.getPassword());
        check(what + ".charset", expected.getCharset(), actual.getCharset());
        check(what + ".role", expected.getRole(), actual.getRole());
        check(what + ".port", expected.getPort(), actual.getPort());
        check(what + ".caminho", expected.getcaminho(), actual.getcaminho());
    }
    const std::string& text() const { return FText; }

private:
    std::string FText;
};

} // namespace

// The log settings and the four tool sections are dereferenced directly, so both configurations
// must have them.
std::string differences(IKovraConfiguracao& expected, IKovraConfiguracao& actual)
{
    TDiff diff;
    diff.check("caminhoAplicativos", expected.getCaminhoAplicativos(), actual.getCaminhoAplicativos());
    diff.check("caminhoServidor", expected.getCaminhoServidor(), actual.getCaminhoServidor());
    diff.check("caminhoLog", expected.getCaminhoLog(), actual.getCaminhoLog());
    diff.check("cnpjEmpresa", expected.getCnpjEmpresa(), actual.getCnpjEmpresa());

    // The sizes are compared first because the loop stops at the shorter list. With 2 entries
    // expected and 1 present, the size line reports the loss and just banco[0] is compared.
    diff.check("bancos.size", expected.getBancos().size(), actual.getBancos().size());
    for (std::size_t i = 0; i < std::min(expected.getBancos().size(), actual.getBancos().size()); ++i) {
        // Entries are paired by position, so the same entries in another order show up as
        // differences.
        const auto& e = *expected.getBancos()[i];
        const auto& a = *actual.getBancos()[i];
        const std::string name = "banco[" + std::to_string(i) + "]";
        diff.banco(name, e, a);
        diff.check(name + ".descricao", e.getDescricao(), a.getDescricao());
        diff.check(name + ".padrao", e.getPadrao(), a.getPadrao());
        diff.check(name + ".usaLog", e.getUsaLog(), a.getUsaLog());
        // The entry's own log settings are compared even when usaLog is off.
        diff.banco(name + ".log", *e.getLog(), *a.getLog());
    }

    const auto& el = *expected.getKovraLogTransferConfig();
    const auto& al = *actual.getKovraLogTransferConfig();
    diff.check("logTransfer.intervalo", el.getIntervalo(), al.getIntervalo());
    diff.check("logTransfer.ciclo", el.getCiclo(), al.getCiclo());

    const auto& ep = *expected.getKovraProxyConfig();
    const auto& ap = *actual.getKovraProxyConfig();
    diff.check("proxy.ativo", ep.getativo(), ap.getativo());
    diff.check("proxy.hostname", ep.gethostname(), ap.gethostname());
    diff.check("proxy.port", ep.getport(), ap.getport());
    diff.check("proxy.username", ep.getusername(), ap.getusername());
    diff.check("proxy.password", ep.getpassword(), ap.getpassword());

    const auto& eb = *expected.getKovraBackupToolConf();
    const auto& ab = *actual.getKovraBackupToolConf();
    diff.check("backup.prefixo", eb.getPrefixo(), ab.getPrefixo());
    diff.check("backup.extensao", eb.getExtensao(), ab.getExtensao());
    diff.check("backup.quantidade", eb.getQuantidade(), ab.getQuantidade());
    diff.check("backup.caminho", eb.getCaminho(), ab.getCaminho());
    diff.check("backup.caminhoLog", eb.getCaminhoLog(), ab.getCaminhoLog());
    // As with the entries, the size line reports schedules beyond the shorter list.
    diff.check("backup.horarios.size", eb.getHorarios().size(), ab.getHorarios().size());
    for (std::size_t i = 0; i < std::min(eb.getHorarios().size(), ab.getHorarios().size()); ++i) {
        const auto& e = *eb.getHorarios()[i];
        const auto& a = *ab.getHorarios()[i];
        const std::string name = "backup.horario[" + std::to_string(i) + "]";
        diff.checkTime(name + ".hora", e.gethora(), a.gethora());
        diff.check(name + ".compactar", e.getcompactar(), a.getcompactar());
        diff.check(name + ".restaurar", e.getrestaurar(), a.getrestaurar());
        diff.check(name + ".substituir", e.getsubstituir(), a.getsubstituir());
        // As an int the day set prints as a number, 31 for Monday to Friday; a character-sized
        // type would be streamed as a character.
        diff.check(name + ".dias", static_cast<int>(e.getdias()), static_cast<int>(a.getdias()));
    }

    const auto& eu = *expected.getKovraUpdateToolConf();
    const auto& au = *actual.getKovraUpdateToolConf();
    diff.check("update.urlServico", eu.geturlServico(), au.geturlServico());
    diff.check("update.urlDownload", eu.geturlDownload(), au.geturlDownload());
    diff.check("update.servidor", eu.getServidor(), au.getServidor());
    diff.check("update.portaMonitor", eu.getportaMonitor(), au.getportaMonitor());
    diff.check("update.horarios.size", eu.gethorarios().size(), au.gethorarios().size());
    // These schedules are plain times, so the index is all that names them in the output.
    for (std::size_t i = 0; i < std::min(eu.gethorarios().size(), au.gethorarios().size()); ++i) {
        diff.checkTime("update.hora[" + std::to_string(i) + "]", eu.gethorarios()[i], au.gethorarios()[i]);
    }
    return diff.text();
}

} // namespace kovra::test
