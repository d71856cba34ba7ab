import { bootstrap } from "./app/appShell";
import "./index.css";

void bootstrap();
