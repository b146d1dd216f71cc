/*
 * Builds the server panel as a vertical stack: a details view that edits the default server
 * settings, a message row, and a status bar with Start, Restart and Stop. Every visible part is
 * bound through attributes to a const getter, which asks the server singleton each time it is
 * drawn, so no running state is cached here. The panel keeps only two fields: bSettingsChanged and
 * the port recorded at start. Settings edits reach OnSettingsChanged through the details view's
 * callback, which compares the configured port with StartedPortNumber; the click handlers set or
 * clear those two fields.
 */
#include "EditorTab/SVeltrinTavikServer.h"

#include "Core/ModuleManager.h"
#include "Editor/DetailsView.h"
#include "Editor/EditorStyle.h"
#include "Editor/Widgets/Border.h"
#include "Editor/Widgets/BoxPanel.h"
#include "Editor/Widgets/Button.h"
#include "Editor/Widgets/TextBlock.h"
#include "VeltrinUE4Server.h"

#define LOCTEXT_NAMESPACE "VeltrinTavikServer"
// Shortens the localized-text macro to this file's namespace; both macros are undefined at the end
// of the file so they stay local to it.
#define LOCTEXT(Key, Source) NSLOCTEXT(LOCTEXT_NAMESPACE, Key, Source)

namespace {

// GetMessageText shows this only when the server reports no error, because an error takes
// precedence over it.
const char* const SettingsChangedWarning = "The settings have been changed since the server started. You need to "
                                           "restart the server to use your latest changes.";

// Reads the same default settings object that the details view edits, so it already reflects an
// edit when OnSettingsChanged runs.
int32 GetConfiguredPort()
{
    return GetDefault<UServerSettings>()->PortNumber;
}

} // namespace

SVeltrinTavikServer::~SVeltrinTavikServer() = default;

void SVeltrinTavikServer::Construct()
{
    // Starts every newly built panel with no restart warning, whatever the server is doing.
    bSettingsChanged = false;

    FPropertyEditorModule& PropertyEditor = FModuleManager::LoadModuleChecked<FPropertyEditorModule>("PropertyEditor");
    const std::shared_ptr<SDetailsView> DetailsView = PropertyEditor.CreateDetailView(FDetailsViewArgs());
    // The details view edits the mutable class default, not a copy, so GetConfiguredPort sees each
    // change immediately.
    DetailsView->SetObject(GetMutableDefault<UServerSettings>(), true);
    // The delegate held by the details view captures only a weak pointer, so it does not keep the
    // panel alive; once the panel is gone the lambda does nothing.
    const std::weak_ptr<SVeltrinTavikServer> WeakThis = SharedThis(this);
    DetailsView->OnFinishedChangingProperties().AddLambda([WeakThis](const FPropertyChangedEvent& Event) {
        if (const std::shared_ptr<SVeltrinTavikServer> Panel = WeakThis.lock())
        {
            Panel->OnSettingsChanged(Event);
        }
    });

    // The strong pointer is what each attribute binding and click handler below is bound to.
    const std::shared_ptr<SVeltrinTavikServer> This = SharedThis(this);
    const FSlateBrush* CategoryBrush = FEditorStyle::GetBrush("DetailsView.CategoryTop");
    const FTextBlockStyle& ImportantText = FEditorStyle::GetTextStyle("NormalText.Important");

    // Gives every button the same padding and important text style, with the tooltip on its text;
    // ImportantText is captured by reference, which is fine because the lambda is only called
    // inside Construct.
    auto MakeButton = [&](const FText& Label, const FText& ToolTip) {
        return SNew<SButton>()
            ->ContentPadding(FMargin(4.0f))
            ->Content(SNew<STextBlock>()
                          ->Text(Label)
                          ->TextStyle(ImportantText)
                          ->Margin(FMargin(4.0f, 1.0f, 4.0f, 0.0f))
                          ->ToolTipText(ToolTip));
    };

    // The details view takes the remaining height, while the message row and status bar size to
    // their content. The message row collapses through GetMessageVisibility. Start and Restart sit
    // side by side, but only one of them is ever visible, because both visibilities come from
    // bSettingsChanged with opposite results. Stop stays visible and is disabled while the server
    // is offline.
    SetChild(
        SNew<SVerticalBox>()
            ->Add(
                SVerticalBox::Slot().FillHeight(1.0f), SNew<SBorder>()
                                                           ->BorderImage(CategoryBrush)
                                                           ->BorderBackgroundColor(FLinearColor(0.3f, 0.3f, 0.3f, 1.0f))
                                                           ->Content(DetailsView))
            ->Add(SVerticalBox::Slot().AutoHeight(),
                SNew<SBorder>()
                    ->BorderImage(CategoryBrush)
                    ->BorderBackgroundColor(FLinearColor(0.8f, 0.8f, 0.8f, 1.0f))
                    ->Visibility(TAttribute<EVisibility>::CreateSP(This, &SVeltrinTavikServer::GetMessageVisibility))
                    ->Content(
                        SNew<SHorizontalBox>()
                            ->Add(SHorizontalBox::Slot()
                                      .AutoWidth()
                                      .Padding(4.0f, 0.0f, 0.0f, 0.0f)
                                      .VAlign(VAlign_Center),
                                SNew<STextBlock>()
                                    ->Text(FText::FromString(FEditorFontGlyphs::Exclamation_Triangle))
                                    ->Font(FEditorStyle::GetFontStyle("FontAwesome.9"))
                                    ->ColorAndOpacity(TAttribute<FSlateColor>::CreateSP(
                                        This, &SVeltrinTavikServer::GetMessageIconColor))
                                    ->Margin(FMargin(7.0f, 5.0f, 5.0f, 5.0f)))
                            ->Add(SHorizontalBox::Slot().FillWidth(1.0f),
                                SNew<STextBlock>()
                                    ->Text(TAttribute<FText>::CreateSP(This, &SVeltrinTavikServer::GetMessageText))
                                    ->AutoWrapText(true)
                                    ->TextStyle(FEditorStyle::GetDefaultTextStyle())
                                    ->Margin(FMargin(2.0f, 5.0f, 7.0f, 5.0f)))))
            ->Add(SVerticalBox::Slot().AutoHeight(),
                SNew<SBorder>()
                    ->BorderImage(CategoryBrush)
                    ->BorderBackgroundColor(FLinearColor(0.6f, 0.6f, 0.6f, 1.0f))
                    ->Padding(FMargin(0.0f, 2.0f, 0.0f, 2.0f))
                    ->Content(
                        SNew<SHorizontalBox>()
                            ->Add(
                                SHorizontalBox::Slot().AutoWidth().HAlign(HAlign_Left).Padding(4.0f, 0.0f, 0.0f, 0.0f),
                                SNew<STextBlock>()
                                    ->Text(FText::FromString("Server Status:"))
                                    ->TextStyle(ImportantText)
                                    ->Margin(FMargin(7.0f, 8.0f, 2.0f, 6.0f)))
                            ->Add(SHorizontalBox::Slot().FillWidth(1.0f).HAlign(HAlign_Left),
                                SNew<STextBlock>()
                                    ->Text(TAttribute<FText>::CreateSP(This, &SVeltrinTavikServer::GetServerStatusText))
                                    ->ColorAndOpacity(TAttribute<FSlateColor>::CreateSP(
                                        This, &SVeltrinTavikServer::GetServerStatusColor))
                                    ->TextStyle(ImportantText)
                                    ->Margin(FMargin(2.0f, 8.0f, 7.0f, 6.0f)))
                            ->Add(
                                SHorizontalBox::Slot().AutoWidth().HAlign(HAlign_Right).Padding(0.0f, 0.0f, 4.0f, 0.0f),
                                MakeButton(LOCTEXT("StartTavikServer", "Start Server"),
                                    LOCTEXT("StartTavikServerTooltip", "Starts the Tavik server"))
                                    ->ButtonStyle(FEditorStyle::GetButtonStyle("FlatButton.Success"))
                                    ->IsEnabled(
                                        TAttribute<bool>::CreateSP(This, &SVeltrinTavikServer::IsStartButtonEnabled))
                                    ->Visibility(TAttribute<EVisibility>::CreateSP(
                                        This, &SVeltrinTavikServer::GetStartButtonVisibility))
                                    ->OnClicked(This, &SVeltrinTavikServer::OnStartServerClicked))
                            ->Add(
                                SHorizontalBox::Slot().AutoWidth().HAlign(HAlign_Right).Padding(0.0f, 0.0f, 4.0f, 0.0f),
                                MakeButton(LOCTEXT("RestartTavikServer", "Restart Server"),
                                    LOCTEXT("RestartTavikServerTooltip", "Restarts the Tavik server"))
                                    ->ButtonStyle(FEditorStyle::GetButtonStyle("FlatButton.Warning"))
                                    ->Visibility(TAttribute<EVisibility>::CreateSP(
                                        This, &SVeltrinTavikServer::GetRestartButtonVisibility))
                                    ->OnClicked(This, &SVeltrinTavikServer::OnRestartServerClicked))
                            ->Add(
                                SHorizontalBox::Slot().AutoWidth().HAlign(HAlign_Right).Padding(0.0f, 0.0f, 4.0f, 0.0f),
                                MakeButton(LOCTEXT("StopTavikServer", "Stop Server"),
                                    LOCTEXT("StopTavikServerTooltip", "Stops the Tavik server"))
                                    ->IsEnabled(
                                        TAttribute<bool>::CreateSP(This, &SVeltrinTavikServer::IsStopButtonEnabled))
                                    ->OnClicked(This, &SVeltrinTavikServer::OnStopServerClicked)))));
}

FText SVeltrinTavikServer::GetServerStatusText() const
{
    // Asks the server on every draw, so a start or stop made elsewhere also shows here.
    return FText::FromString(FVeltrinUE4Server::Get().IsRunning() ? "Running" : "Offline");
}

FSlateColor SVeltrinTavikServer::GetServerStatusColor() const
{
    // Green while running, red while offline, with the same test as the status text.
    return FVeltrinUE4Server::Get().IsRunning() ? FLinearColor(0.2f, 0.8f, 0.2f, 1.0f)
                                                : FLinearColor(0.8f, 0.2f, 0.2f, 1.0f);
}

FSlateColor SVeltrinTavikServer::GetMessageIconColor() const
{
    // HasError fills Error, but only its result matters here: red for a server error, yellow for
    // the settings warning.
    std::string Error;
    return FVeltrinUE4Server::Get().HasError(Error) ? FLinearColor::Red : FLinearColor::Yellow;
}

FText SVeltrinTavikServer::GetMessageText() const
{
    // The server's error wins over the settings warning; with neither, the text is empty and the
    // row is collapsed anyway.
    std::string Error;
    if (FVeltrinUE4Server::Get().HasError(Error))
    {
        return FText::FromString(Error);
    }
    if (bSettingsChanged)
    {
        return FText::FromString(SettingsChangedWarning);
    }
    return FText::GetEmpty();
}

EVisibility SVeltrinTavikServer::GetMessageVisibility() const
{
    std::string Error;
    // Visible for the same two cases that GetMessageText has text for.
    return FVeltrinUE4Server::Get().HasError(Error) || bSettingsChanged ? EVisibility::Visible : EVisibility::Collapsed;
}

EVisibility SVeltrinTavikServer::GetStartButtonVisibility() const
{
    // Start is hidden while a restart is pending, so Restart takes its place.
    return bSettingsChanged ? EVisibility::Collapsed : EVisibility::Visible;
}

EVisibility SVeltrinTavikServer::GetRestartButtonVisibility() const
{
    return bSettingsChanged ? EVisibility::Visible : EVisibility::Collapsed;
}

bool SVeltrinTavikServer::IsStartButtonEnabled() const
{
    // Start can only be pressed while the server is offline; Stop is the opposite.
    return !FVeltrinUE4Server::Get().IsRunning();
}

bool SVeltrinTavikServer::IsStopButtonEnabled() const
{
    return FVeltrinUE4Server::Get().IsRunning();
}

// Records the port configured at click time, whether or not the start succeeded; OnSettingsChanged
// compares later edits against it.
FReply SVeltrinTavikServer::OnStartServerClicked()
{
    FVeltrinUE4Server::Get().StartServer();
    StartedPortNumber = GetConfiguredPort();
    return FReply::Handled();
}

// Stops and starts the server, clears the warning, and records the new port. For example: started
// on 5000, port edited to 6000, warning shown; Restart sets StartedPortNumber to 6000 and the
// warning goes away.
FReply SVeltrinTavikServer::OnRestartServerClicked()
{
    FVeltrinUE4Server& Server = FVeltrinUE4Server::Get();
    Server.StopServer();
    bSettingsChanged = false;
    Server.StartServer();
    StartedPortNumber = GetConfiguredPort();
    return FReply::Handled();
}

FReply SVeltrinTavikServer::OnStopServerClicked()
{
    FVeltrinUE4Server::Get().StopServer();
    // A stopped server runs with no settings, so there is nothing to warn about; StartedPortNumber
    // is left as it was.
    bSettingsChanged = false;
    return FReply::Handled();
}

// Only the port decides the warning, and only while the server runs. Setting the port back to the
// start value clears it again: 5000 to 6000 gives true, 6000 back to 5000 gives false.
void SVeltrinTavikServer::OnSettingsChanged(const FPropertyChangedEvent&)
{
    if (FVeltrinUE4Server::Get().IsRunning())
    {
        bSettingsChanged = GetConfiguredPort() != StartedPortNumber;
    }
}

#undef LOCTEXT
#undef LOCTEXT_NAMESPACE
