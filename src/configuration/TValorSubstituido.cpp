/*
 * Builds the record of a replaced value and composes its log line from the same arguments, so the
 * line and the fields agree.
 */
#include "configuration/TValorSubstituido.h"

namespace kovra {

TValorSubstituido TValorSubstituido::deBanco(std::size_t entrada, const std::string& descricao,
                                             const std::string& elemento, std::optional<std::string> encontrado,
                                             const std::string& motivo, const std::string& usado)
{
    TValorSubstituido valor;
    valor.entrada = entrada;
    valor.descricao = descricao;
    valor.elemento = elemento;
    valor.encontrado = std::move(encontrado);
    valor.motivo = motivo;
    valor.usado = usado;
    // Reads the member, as the parameter has been moved from. Without a found text, the quotes and
    // the space vanish too.
    const std::string achado = valor.encontrado ? "\"" + *valor.encontrado + "\" " : std::string();
    valor.mensagem = "Valor inválido na configuração: banco \"" + descricao + "\" (nº " + std::to_string(entrada) +
                     "), <" + elemento + ">: " + achado + motivo + "; usando " + usado;
    return valor;
}

} // namespace kovra
