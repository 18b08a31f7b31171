object auAutoUpgraderWizardForm: TauAutoUpgraderWizardForm
  BorderStyle = bsDialog
  ClientHeight = 281
  ClientWidth = 463
  Color = clBtnFace
  Font.Color = clWindowText
  Font.Height = -11
  Font.Name = 'MS Sans Serif'
  Position = poScreenCenter
  OnClose = FormClose
  object Panel1: TPanel
    Left = 10
    Top = 10
    Width = 120
    Height = 220
    BevelOuter = bvLowered
    TabOrder = 0
    object Image1: TImage
      Left = 1
      Top = 1
      Width = 118
      Height = 218
      Align = alClient
      Picture.Resource = 'AUWIZARDPICTURE'
      Stretch = True
    end
  end
  object Bevel1: TBevel
    Left = 10
    Top = 238
    Width = 447
    Height = 13
    Shape = bsTopLine
  end
  object WizardTitle: TLabel
    Left = 136
    Top = 10
    Width = 5
    Height = 22
    Font.Color = clWindowText
    Font.Height = -19
    Font.Name = 'Times New Roman'
    Font.Style = [fsBold, fsItalic]
    ParentFont = False
  end
  object AfterNote: TLabel
    Left = 136
    Top = 44
    Width = 319
    Height = 13
    AutoSize = False
    WordWrap = True
  end
  object LCurrentFile: TGroupBox
    Left = 136
    Top = 34
    Width = 319
    Height = 125
    TabOrder = 1
    object LDownloadingFileFrom: TLabel
      Left = 6
      Top = 14
      Width = 3
      Height = 13
    end
    object LFileSize: TLabel
      Left = 6
      Top = 44
      Width = 3
      Height = 13
    end
    object LTransferRate: TLabel
      Left = 6
      Top = 60
      Width = 3
      Height = 13
    end
    object LEstimatedTime: TLabel
      Left = 6
      Top = 76
      Width = 3
      Height = 13
    end
    object ProgressCurrentFile: TProgressBar
      Left = 6
      Top = 96
      Width = 307
      Height = 22
      Min = 0
      Max = 100
      TabOrder = 0
    end
    object FileURL: TEdit
      Left = 10
      Top = 28
      Width = 301
      Height = 13
      TabStop = False
      BorderStyle = bsNone
      Color = clBtnFace
      Font.Color = clHighlight
      Font.Height = -12
      Font.Name = 'MS Sans Serif'
      ParentFont = False
      TabOrder = 1
      OnKeyPress = FileURLKeyPress
    end
  end
  object LAllFiles: TGroupBox
    Left = 136
    Top = 162
    Width = 319
    Height = 67
    TabOrder = 2
    object AllDownloading: TLabel
      Left = 6
      Top = 16
      Width = 3
      Height = 13
    end
    object ProgressAllFiles: TProgressBar
      Left = 6
      Top = 38
      Width = 307
      Height = 22
      Min = 0
      Max = 100
      TabOrder = 0
    end
  end
  object FinishBtn: TButton
    Left = 296
    Top = 248
    Width = 75
    Height = 25
    Enabled = False
    TabOrder = 3
    OnClick = FinishBtnClick
  end
  object CancelBtn: TButton
    Left = 380
    Top = 248
    Width = 75
    Height = 25
    Cancel = True
    Default = True
    ModalResult = 2
    TabOrder = 4
    OnClick = CancelBtnClick
  end
end
