/*
 * Copies a schedule entry field by field into a new object; a field added to the class must be
 * copied here too.
 */
#include "configuration/kovraBackupToolHorarioImpl.h"

namespace kovra {

std::shared_ptr<IKovraBackupToolHorario> TKovraBackupToolHorario::clone() const
{
    auto copy = std::make_shared<TKovraBackupToolHorario>();
    copy->sethora(Fhora);
    copy->setcompactar(Fcompactar);
    copy->setrestaurar(Frestaurar);
    copy->setsubstituir(Fsubstituir);
    copy->setdias(Fdias);
    return copy;
}

} // namespace kovra
