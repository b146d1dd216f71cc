// The answers about the render-settings vocabulary: the knobs the client
// builds its render panel from (the knob table's rows), and the channels a
// choice of knobs yields.
#include "Core/EngineString.h"
#include "VeltrinRenderPassUtils.h"
#include "VeltrinUE4Server.h"

namespace {

// Settings and pass rows are always offered. Stencil pass rows are offered only in stencil-layer
// mode. Unlisted rows are never offered.
bool IsOffered(EKnobPanel Panel, orsem::RenderMode Mode)
{
    switch (Panel)
    {
    case EKnobPanel::Passes:
    case EKnobPanel::Settings: return true;
    case EKnobPanel::StencilPasses: return Mode == orsem::STENCILLAYER;
    case EKnobPanel::Unlisted: return false;
    }
    // Reached only for a panel value outside the listed cases.
    return false;
}

// The fields of a knob its type uses, set even where they hold their
// defaults: the client reads a present field differently from an absent one.
void DescribeKnob(const FKnobRow& Row, orsem::KnobAttribute& Knob)
{
    Knob.set_name(Row.Name);
    Knob.set_label(Row.Label);
    Knob.set_type(Row.Type);
    Knob.set_should_trigger_rerender(Row.bTriggersRerender);
    // Tabs and dividers carry only name, label, type and the re-render flag.
    if (Row.Type == orsem::KnobAttribute::TAB || Row.Type == orsem::KnobAttribute::DIVIDER)
    {
        return;
    }
    Knob.set_tooltip(Row.Tooltip);
    Knob.set_updates_channels(Row.bUpdatesChannels);
    // Unbounded knobs send no min or max at all.
    if (Row.bBounded)
    {
        Knob.set_min_value(Row.Min);
        Knob.set_max_value(Row.Max);
    }
    switch (Row.Type)
    {
    case orsem::KnobAttribute::BOOL:
    case orsem::KnobAttribute::BUTTON:
        // Default is a float: any non-zero value reads as true.
        Knob.set_boolean_value(Row.Default != 0.f);
        Knob.set_enables_knobs(Row.Enables);
        break;
    case orsem::KnobAttribute::INT:
    // The float default is truncated toward zero, e.g. 2.7 becomes 2.
    case orsem::KnobAttribute::ENUM: Knob.set_integer_value(static_cast<int32>(Row.Default)); break;
    case orsem::KnobAttribute::FLOAT: Knob.set_float_value(Row.Default); break;
    case orsem::KnobAttribute::TABLE: Knob.set_enables_knobs(Row.Enables); break;
    default: break;
    }
    // Options and columns are added for every type that gets this far, so a row's own lists decide
    // what is sent.
    for (const char* Option : Row.Options)
    {
        Knob.add_enum_options(Option);
    }
    for (const FKnobColumn& Column : Row.Columns)
    {
        orsem::TableColumn* Added = Knob.mutable_table()->add_columns();
        Added->set_title(Column.Title);
        Added->set_width(Column.Width);
    }
}

// Each row has two cells, name and description, in the order of RenderPassDescriptions.
void AddRenderPassRows(orsem::KnobTable& Table, orsem::RenderMode Mode)
{
    for (const FRenderPassDescription& Pass : RenderPassDescriptions)
    {
        // Object ids cannot be restricted to one actor's layer.
        if (Mode == orsem::STENCILLAYER && Pass.Producer == ERenderPassProducer::ObjectIdPass)
        {
            continue;
        }
        orsem::TableEntry* Row = Table.add_entries();
        Row->add_column_entries(std::string(Pass.Name));
        Row->add_column_entries(std::string(Pass.Description));
    }
}

void AddStencilActorRows(orsem::KnobAttribute& Knob, const FVeltrinUE4Server& Server, const std::string& MapName)
{
    // The only knob whose content depends on the project.
    Knob.set_project_specific(true);
    // An invalid or unloadable map leaves the knob without actor rows. A map that exists but is
    // not open in the play session also yields none.
    if (!Server.MapExists(MapName))
    {
        return;
    }
    std::vector<std::string> Actors;
    Server.GetAllRenderableActors(MapName, Actors);
    for (const std::string& Actor : Actors)
    {
        Knob.mutable_table()->add_entries()->add_column_entries(Actor);
    }
}

} // namespace

// A request without a render mode is treated as RENDERPASS. Rows go out in KnobRows order.
// Settings rows fill the setting list, and every other offered row fills the pass list.
void FVeltrinUE4Server::FillRenderPassInfo(
    const orsem::RequestWrapper& Request, orsem::RespondRenderInfo& OutInfo) const
{
    const orsem::RequestRenderInfo& Query = Request.render_info();
    const orsem::RenderMode Mode = Query.has_render_mode() ? Query.render_mode() : orsem::RENDERPASS;
    for (const FKnobRow& Row : KnobRows)
    {
        if (!IsOffered(Row.Panel, Mode))
        {
            continue;
        }
        orsem::KnobAttribute& Knob =
            Row.Panel == EKnobPanel::Settings ? *OutInfo.add_render_setting_knobs() : *OutInfo.add_render_pass_knobs();
        DescribeKnob(Row, Knob);
        switch (Row.Content)
        {
        case EKnobContent::None: break;
        case EKnobContent::RenderPassRows: AddRenderPassRows(*Knob.mutable_table(), Mode); break;
        case EKnobContent::StencilActorRows:
            AddStencilActorRows(Knob, *this, EngineString::FromWireBytes(Query.map_name()));
            break;
        case EKnobContent::ChannelListTooltip:
            // Appends to the tooltip DescribeKnob has just set, so the suffix must come after it.
            Knob.mutable_tooltip()->append(Mode == orsem::STENCILLAYER ? " and stencil layers." : ".");
            break;
        }
    }
}

// Has no failure case: the answer is always sent.
void FVeltrinUE4Server::SendRenderPassInfo(const orsem::RequestWrapper& Request, int32 ConnectionId) const
{
    orsem::RespondWrapper Response;
    FillRenderPassInfo(Request, *Response.mutable_render_info());
    SendClientPacket(std::move(Response), ConnectionId);
}

// When the list would exceed the default pair limit, only the error text is sent.
void FVeltrinUE4Server::SendAvailableChannels(const orsem::RequestWrapper& Request, int32 ConnectionId) const
{
    orsem::RespondWrapper Response;
    std::string Error;
    if (!FillAvailableChannels(Request, *Response.mutable_available_channels(), Error))
    {
        SendErrorMessage(Error, ConnectionId);
        return;
    }
    SendClientPacket(std::move(Response), ConnectionId);
}
