object auAutoUpgraderUpgradeMessageForm: TauAutoUpgraderUpgradeMessageForm
  BorderIcons = [biSystemMenu]
  BorderStyle = bsDialog
  ClientHeight = 119
  ClientWidth = 318
  Color = clBtnFace
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Position = poScreenCenter
  OnClose = FormClose
  OnShow = FormShow
  object BottomPanel: TPanel
    Left = 0
    Top = 74
    Width = 318
    Height = 45
    Align = alBottom
    BevelOuter = bvNone
    TabOrder = 0
    object YesBtn: TButton
      Left = 78
      Top = 13
      Width = 75
      Height = 23
      Caption = 'Yes!'
      Default = True
      ModalResult = 6
      TabOrder = 0
    end
    object LaterBtn: TButton
      Left = 167
      Top = 13
      Width = 75
      Height = 23
      Cancel = True
      Caption = 'Later'
      ModalResult = 7
      TabOrder = 1
    end
  end
  object Label1: TLabel
    Left = 45
    Top = 5
    Width = 22
    Height = 13
    Caption = 'label'
    WordWrap = True
  end
  object Icon: TImage
    Left = 7
    Top = 5
    Width = 32
    Height = 32
    Picture.Resource = 'AUUPGRADEMSGICON'
  end
end
