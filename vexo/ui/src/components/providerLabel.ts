// Display names of the remote OCR providers; "OpenAI" is a name and stays untranslated.
import { translate } from "../i18n";

export function providerLabel(provider: string): string | undefined {
  switch (provider) {
    case "aliyunBailian":
      return translate("Alibaba Cloud Model Studio");
    case "openAi":
      return "OpenAI";
    case "customOpenAi":
      return translate("Custom OpenAI-compatible");
    default:
      return undefined;
  }
}
