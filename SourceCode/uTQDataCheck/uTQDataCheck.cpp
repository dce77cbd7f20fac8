// The XML data check: the run that checks nothing and the default factory.
#include "uTQDataCheck.h"

#include <utility>

void TNullCheckUnitDomain::SetVirtualMedia(std::shared_ptr<TVirtualMediaDataSauce> media)
{
    m_media = std::move(media);
}

void TNullCheckUnitDomain::SetOnProgress(TProgressEvent event)
{
    m_progress = std::move(event);
}

TCheckUnitFactory DefaultCheckUnitFactory()
{
    return [] { return std::make_shared<TNullCheckUnitDomain>(); };
}
